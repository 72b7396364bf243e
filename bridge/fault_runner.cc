// A test program that runs one batch export of the platform bridge over the
// pictures folder that HOME names and prints its result code, so that the
// fault tests can run the batch exports in a child process of their own:
// under a file size limit, without root's privileges.
//
// Usage: fault_runner previews <album-id> <out> <size>
//        fault_runner originals <album-id> <out>
//        fault_runner backup <out> <size> <originals>
//        fault_runner listed-previews <album-id> <out> <size>
//        fault_runner listed-originals <album-id> <out>
// The "listed-" forms run the album export's own steps one by one and write
// "listed" to standard error between the fetch of the album's assets and
// their export, so that a test holding that write can change the photos
// after the listing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/export_batch_internal.h"
#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/model/library.h"

namespace {

int ListedExport(const char* album_id, const std::string& out, int size,
                 bool originals) {
  if (!bridge::ensure_directory(out)) return bridge::kBatchDirectoryNotCreated;
  auto library = platform::SharedLibrary();
  auto assets = bridge::fetch_assets_for_album(*library, album_id);
  if (!assets) return bridge::kBatchAlbumNotFound;
  const char listed[] = "listed\n";
  if (write(STDERR_FILENO, listed, sizeof listed - 1) < 0) return 99;
  bridge::BatchRun run(0);
  return originals ? bridge::export_original_assets(*library, *assets, out, run)
                   : bridge::export_preview_assets(*assets, out, size, run);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  int code = 0;
  if (what == "previews" && argc == 5) {
    code = photos_export_album_previews(argv[2], argv[3], std::atoi(argv[4]));
  } else if (what == "originals" && argc == 4) {
    code = photos_export_album_originals(argv[2], argv[3]);
  } else if (what == "backup" && argc == 5) {
    code = photos_backup_all(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (what == "listed-previews" && argc == 5) {
    code = ListedExport(argv[2], argv[3], std::atoi(argv[4]), false);
  } else if (what == "listed-originals" && argc == 4) {
    code = ListedExport(argv[2], argv[3], 0, true);
  } else {
    std::fprintf(stderr, "usage: fault_runner previews|originals|backup ...\n");
    return 2;
  }
  std::printf("%d\n", code);
  return 0;
}
