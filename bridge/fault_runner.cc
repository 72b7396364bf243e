// A test program that runs one batch export of the platform bridge over the
// pictures folder that HOME names and prints its result code, so that the
// fault tests can run the batch exports in a child process of their own:
// under a file size limit, without root's privileges.
//
// Usage: fault_runner previews <album-id> <out> <size>
//        fault_runner originals <album-id> <out>
//        fault_runner backup <out> <size> <originals>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/photokit_bridge.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  int code = 0;
  if (what == "previews" && argc == 5) {
    code = photos_export_album_previews(argv[2], argv[3], std::atoi(argv[4]));
  } else if (what == "originals" && argc == 4) {
    code = photos_export_album_originals(argv[2], argv[3]);
  } else if (what == "backup" && argc == 5) {
    code = photos_backup_all(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } else {
    std::fprintf(stderr, "usage: fault_runner previews|originals|backup ...\n");
    return 2;
  }
  std::printf("%d\n", code);
  return 0;
}
