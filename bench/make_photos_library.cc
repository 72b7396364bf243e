// Writes a Photos library for the benchmarks: the newest model's schema, one
// album ("Big") of N photos with dates in shuffled order, a few folders and
// albums beside it, and a one-byte original file for each photo; its log
// checkpointed, as the application leaves a library it has closed.
// Usage: make_photos_library <bundle-dir> <photos>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/photos_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <bundle-dir> <photos>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  platform::testing::PhotosFixture f(root,
                                     platform::testing::Photos11_1Model());
  f.Exec("BEGIN");
  const int64_t big = f.AddAlbum("Big", f.root_folder(), 1);
  for (int i = 0; i < 20; ++i) {
    const int64_t folder =
        f.AddFolder("Folder " + std::to_string(i), f.root_folder(), 10 + i);
    f.AddAlbum("Album " + std::to_string(i), folder, 1);
  }
  for (long i = 0; i < count; ++i) {
    platform::testing::FixtureAsset a;
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08lX-0000-4000-8000-%012lX",
                  (i * 2654435761UL) & 0xFFFFFFFF, i);
    a.uuid = uuid;
    a.original_filename = "IMG_" + std::to_string(i) + ".JPG";
    a.date = 500000000.0 + static_cast<double>((i * 7919) % count) * 60;
    f.AddMember(big, f.AddAsset(a), static_cast<double>(i));
    f.WriteOriginal(a, "x");
  }
  f.Exec("COMMIT");
  // At rest, as the application leaves a library it has closed.
  f.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  f.Close();
  return 0;
}
