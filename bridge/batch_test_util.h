// Test helpers of the bridge's batch exports: file reads and writes,
// temporary directories and snapshots of the trees the exports write.
#ifndef LUMAROLL_BRIDGE_BATCH_TEST_UTIL_H_
#define LUMAROLL_BRIDGE_BATCH_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bridge::batch_testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// WriteFile, then the modification time `mtime`, which a pictures folder
// takes as the creation date of a photo without EXIF dates.
inline void WriteFileAt(const std::string& path, const std::string& data,
                        time_t mtime) {
  WriteFile(path, data);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Everything below `root`: each file's relative path mapped to its bytes,
// each directory's relative path, with a trailing "/", mapped to "".
inline std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel =
        std::filesystem::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = ReadFile(it->path().string());
    }
  }
  return tree;
}

// The paths of TreeOf(root) alone.
inline std::vector<std::string> PathsOf(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& [path, data] : TreeOf(root)) paths.push_back(path);
  return paths;
}

// A new, empty temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lumaroll_batch_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const {
    return path_ + "/" + rel;
  }

 private:
  std::string path_;
};

}  // namespace bridge::batch_testing

#endif  // LUMAROLL_BRIDGE_BATCH_TEST_UTIL_H_
