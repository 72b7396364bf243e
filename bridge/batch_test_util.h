// Test helpers of the bridge's batch exports: file reads and writes,
// temporary directories and snapshots of the trees the exports write: their
// contents, and what tells which files a run wrote.
#ifndef LUMAROLL_BRIDGE_BATCH_TEST_UTIL_H_
#define LUMAROLL_BRIDGE_BATCH_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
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

// What tells whether a file was written, replaced, renamed or touched: a
// new file has a new inode, and every change sets the status change time.
struct Stamp {
  ino_t inode = 0;
  int64_t changed_ns = 0;
  int64_t modified_ns = 0;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

inline int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The modification time of the file at `path`, links followed.
inline int64_t ModifiedNs(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return Nanoseconds(st.st_mtim);
}

// The stamps of every file below `root`, by relative path.
inline std::map<std::string, Stamp> Stamps(const std::string& root) {
  std::map<std::string, Stamp> stamps;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    stamps[std::filesystem::relative(e.path(), root).string()] = {
        st.st_ino, Nanoseconds(st.st_ctim), Nanoseconds(st.st_mtim)};
  }
  return stamps;
}

// The paths whose stamps differ between two snapshots, or that only one
// holds.
inline std::vector<std::string> Changed(
    const std::map<std::string, Stamp>& before,
    const std::map<std::string, Stamp>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, stamp] : after) {
    auto it = before.find(path);
    if (it == before.end() || !(it->second == stamp)) changed.push_back(path);
  }
  for (const auto& [path, stamp] : before) {
    if (after.count(path) == 0) changed.push_back(path);
  }
  return changed;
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
