// Copies files into a directory the way an original export does (exclusive
// copy, never over an existing file); the originals benchmark times it.
//
// Usage: files_perftest --out DIR FILE...
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/files_paths.h"

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (out.empty() || files.empty()) {
    std::fprintf(stderr, "usage: files_perftest --out DIR FILE...\n");
    return 2;
  }
  int failed = 0;
  for (const std::string& file : files) {
    const std::string target =
        platform::AppendPathComponent(out, platform::LastPathComponent(file));
    if (!platform::CopyFileExclusive(file, target).ok()) {
      std::fprintf(stderr, "%s: copy failed: %s\n", file.c_str(),
                   std::strerror(errno));
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
