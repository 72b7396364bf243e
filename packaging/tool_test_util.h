// Test helpers for the install, package and completion tests: the system
// tools they run, found on the standard PATH, and runs of them with a small
// fixed environment.
#ifndef LUMAROLL_PACKAGING_TOOL_TEST_UTIL_H_
#define LUMAROLL_PACKAGING_TOOL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/test_process.h"

namespace packaging_testing {

inline constexpr char kPath[] = "/usr/local/bin:/usr/bin:/bin";

// The absolute path of the tool `name` on kPath, or "" (with a failure that
// names the command installing it) when there is none.
inline std::string Tool(const std::string& name) {
  std::istringstream dirs(kPath);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  ADD_FAILURE() << name << " is not installed; bash scripts/deps.sh --test "
                << "installs the test tools";
  return "";
}

// Runs argv (argv[0] an absolute path) with PATH, a UTF-8 locale, HOME and
// `more` ("NAME=value" each) as its whole environment.
inline bridge::test_process::Outcome RunTool(
    std::vector<std::string> argv, const std::string& home,
    const std::vector<std::string>& more = {}) {
  bridge::test_process::Options options;
  options.env = {std::string("PATH=") + kPath, "LC_ALL=C.UTF-8",
                 "HOME=" + home};
  options.env.insert(options.env.end(), more.begin(), more.end());
  return bridge::test_process::Run(std::move(argv), options);
}

// The lines of `text`, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first words of the rows of the block headed `heading` (e.g.
// "Commands:") in lumaroll's usage text; a description's continuation lines,
// indented further, start no row.
inline std::set<std::string> UsageBlock(const std::string& usage,
                                        const std::string& heading) {
  std::set<std::string> words;
  bool in_block = false;
  for (const std::string& line : Lines(usage)) {
    if (line == heading) {
      in_block = true;
    } else if (line.empty()) {
      in_block = false;
    } else if (in_block && line.size() > 2 && line[2] != ' ') {
      std::istringstream row(line);
      std::string word;
      row >> word;
      words.insert(word);
    }
  }
  return words;
}

}  // namespace packaging_testing

#endif  // LUMAROLL_PACKAGING_TOOL_TEST_UTIL_H_
