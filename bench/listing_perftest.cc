// Listing benchmark: generates pictures folders of several sizes, times the
// whole lumaroll process for `albums`, `tree` and `photos`, and times single
// lookups by identifier in the folder library.
// Usage: listing_perftest [lumaroll] [--runs N]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/library/folder_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures listing speed on three generated libraries that differ in their number of albums and in
// assets per album. For each shape, main writes the tree below a home of its own, times whole runs
// of the given program with that home, then times identifier lookups in this process on a
// FolderLibrary over the same tree. Each figure printed is a median. Album paths come from
// AlbumRel both when generating and when looking up, so the two must keep agreeing. A run or
// lookup that fails ends the benchmark, so that no figure stands for work not done.
struct Shape {
  const char* name;
  int folders;  // top-level folders, each holding albums
  int albums;   // in all
  int assets_per_album;
};

// A real 16x16 JPEG carrying an EXIF DateTimeOriginal; one file in ten
// gets it, the others are empty files with image names, so that the date
// read takes both of its paths.
std::string ExifJpeg() {
  VipsImage* black = nullptr;
  VipsImage* copy = nullptr;
  if (vips_black(&black, 16, 16, "bands", 3, nullptr) != 0 ||
      vips_copy(black, &copy, nullptr) != 0) {
    std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  // Set on the copy, not on the image from vips_black: libvips can share an operation's result
  // through its cache, so metadata belongs on a private copy. The save below writes the field into
  // the EXIF block.
  vips_image_set_string(copy, "exif-ifd2-DateTimeOriginal",
                        "2016:05:04 03:02:01");
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(copy, &buf, &len, nullptr) != 0) {
    std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  std::string out(static_cast<char*>(buf), len);
  // The string holds its own copy of the bytes by now; the buffer came from GLib's allocator and
  // goes back to it.
  g_free(buf);
  g_object_unref(copy);
  g_object_unref(black);
  return out;
}

std::string AlbumRel(const Shape& s, int album) {
  // Rounded up, so that the albums never need more than `folders` folders. With 10 albums in 2
  // folders this is (10 + 1) / 2 = 5: albums 0 to 4 go to "Year 2000", 5 to 9 to "Year 2001".
  int per_folder = (s.albums + s.folders - 1) / s.folders;
  return "Year " + std::to_string(2000 + album / per_folder) + "/Album " +
         std::to_string(album);
}

void Generate(const std::string& root, const Shape& s,
              const std::string& exif) {
  for (int a = 0; a < s.albums; ++a) {
    std::string dir = root + "/" + AlbumRel(s, a);
    fs::create_directories(dir);
    for (int i = 0; i < s.assets_per_album; ++i) {
      // Counting from 10000 keeps the numbers at five digits, so name order is also number order.
      std::string path = dir + "/IMG_" + std::to_string(10000 + i) + ".JPG";
      std::ofstream f(path, std::ios::binary);
      if (i % 10 == 0) f << exif;
    }
  }
}

// Takes a copy, so sorting leaves the caller's samples alone. Needs at least one value; with an
// even count it gives the upper of the two middle ones, such as index 2 of 4.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds of one run of `program args` with HOME set to `home`.
double TimeProcess(const std::string& program, std::vector<std::string> args,
                   const std::string& home) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_env = "HOME=" + home;
  std::string xdg_env = "XDG_CONFIG_HOME=" + home + "/.config";
  // The whole environment of the child: nothing of the caller's own settings reaches the measured
  // program.
  char* envp[] = {home_env.data(), xdg_env.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    // Only standard output is dropped; the program's error messages still reach the terminal.
    dup2(null, 1);
    execve(program.c_str(), argv.data(), envp);
    // Reached only when execve fails. _exit leaves the parent's buffered output and exit handlers
    // alone, and the non-zero status makes the parent report the failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The time covers fork, exec, the run itself and the wait for its end.
  auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed\n", program.c_str(), args[1].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Microseconds per call of `f`, the median of several rounds.
double TimeCall(const std::function<size_t()>& f, int calls) {
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    size_t found = 0;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) found += f();
    auto end = Clock::now();
    // Each call has to find exactly one object, so 2,000 calls must add up to 2,000; a lookup that
    // misses would otherwise be timed as a fast one.
    if (found != static_cast<size_t>(calls)) {
      std::fprintf(stderr, "lookup found %zu of %d\n", found, calls);
      std::exit(1);
    }
    rounds.push_back(
        std::chrono::duration<double, std::micro>(end - start).count() / calls);
  }
  return Median(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  std::string program;
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      program = argv[i];
    }
  }
  const Shape shapes[] = {
      {"small: 10 albums, 100 assets", 2, 10, 10},
      {"listing: 100 albums, 10,000 assets", 10, 100, 100},
      {"wide: 10,000 albums, 100,000 assets", 100, 10000, 10},
  };
  char tmpl[] = "/tmp/lumaroll_listing_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string base = tmpl;
  const std::string exif = ExifJpeg();

  std::printf("%-38s %12s %12s %12s %12s %12s %12s\n", "library", "albums ms",
              "tree ms", "photos ms", "by title ms", "album us", "asset us");
  for (const Shape& s : shapes) {
    // The loop variable is a reference into `shapes`, so the pointer difference is the index:
    // homes 0, 1 and 2.
    std::string home = base + "/" + std::to_string(&s - shapes);
    std::string root = home + "/Pictures";
    Generate(root, s, exif);
    // The album in the middle of the library, and its last asset.
    int mid = s.albums / 2;
    std::string album_id = AlbumRel(s, mid);
    std::string album_title = "Album " + std::to_string(mid);
    std::string asset_id = album_id + "/IMG_" +
                           std::to_string(10000 + s.assets_per_album - 1) +
                           ".JPG";

    // Without a program on the command line these stay at -1 and are printed so; only the lookups
    // are timed.
    double albums = -1, tree = -1, photos = -1, by_title = -1;
    if (!program.empty()) {
      std::vector<double> a, t, p, b;
      // The four commands take turns within a round, so a slow spell of the machine falls on all
      // the columns and not on one.
      for (int r = 0; r < runs; ++r) {
        a.push_back(TimeProcess(program, {"albums"}, home));
        t.push_back(TimeProcess(program, {"tree"}, home));
        p.push_back(
            TimeProcess(program, {"photos", "--album-id", album_id}, home));
        // The same album as above, but named by its title instead of its path.
        b.push_back(
            TimeProcess(program, {"photos", "--album-id", album_title}, home));
      }
      albums = Median(a);
      tree = Median(t);
      photos = Median(p);
      by_title = Median(b);
    }
    // Built once, outside the timed calls; both lookups use this one instance.
    platform::FolderLibrary library(root);
    double album_lookup = TimeCall(
        [&] {
          return library
              .FetchAssetCollectionsWithLocalIdentifiers({album_id}, nullptr)
              .count();
        },
        2000);
    double asset_lookup = TimeCall(
        [&] {
          return library.FetchAssetsWithLocalIdentifiers({asset_id}, nullptr)
              .count();
        },
        2000);
    std::printf("%-38s %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n", s.name,
                albums, tree, photos, by_title, album_lookup, asset_lookup);
  }
  fs::remove_all(base);
  return 0;
}
