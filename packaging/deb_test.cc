// Tests of the Debian package that `cpack -G DEB` makes: its control data
// (name, the project's version, dependencies from dpkg-shlibdeps), the files
// it holds, and lintian's verdict. Installing it is left to CI (.ci/run).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "packaging/tool_test_util.h"

namespace packaging_testing {
namespace {

using bridge::batch_testing::TempDir;
using bridge::test_process::Outcome;

// Builds the package from the build tree's CPack configuration into a temporary directory, then
// inspects that one file with dpkg-deb and lintian, without installing it. The steps depend on
// each other: a failed cpack run, or a number of packages other than one, ends the test, as the
// later steps need the package's path. The temporary directory also serves as HOME for the tools.
TEST(DebTest, ControlDataFilesAndLintian) {
  TempDir out;
  const Outcome cpack =
      RunTool({CPACK_COMMAND_PATH, "--config", BUILD_DIR "/CPackConfig.cmake",
               "-G", "DEB", "-B", out.path()},
              out.path());
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  std::vector<std::string> debs;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  }
  // Must stop the test on failure, because debs[0] is read next.
  ASSERT_EQ(debs.size(), 1u) << cpack.out;
  const std::string deb = debs[0];
  // rfind with position 0 tests for a prefix. The underscore after the version keeps 1.2 from
  // matching 1.20, and the architecture that follows is left open.
  EXPECT_EQ(std::filesystem::path(deb).filename().string().rfind(
                "lumaroll_" LUMAROLL_VERSION "_", 0),
            0u)
      << deb;

  const Outcome fields = RunTool({Tool("dpkg-deb"), "--field", deb, "Package",
                                  "Version", "Section", "Depends"},
                                 out.path());
  ASSERT_EQ(fields.status, 0) << fields.err;
  std::map<std::string, std::string> control;
  for (const std::string& line : Lines(fields.out)) {
    // Splits at the first ": ", so later colons stay in the value. Lines without one are skipped.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      control[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  // A field that dpkg-deb did not print reads as an empty string here and fails the comparison.
  EXPECT_EQ(control["Package"], "lumaroll");
  EXPECT_EQ(control["Version"], LUMAROLL_VERSION);
  EXPECT_EQ(control["Section"], "graphics");
  // dpkg-shlibdeps names the packages of the linked libraries, versioned,
  // the video module's too.
  for (const char* dependency :
       {"libc6 (>= ", "libstdc++6 (>= ", "libvips42", "libavcodec59"}) {
    // The open "(>= " demands a lower bound without fixing which version it names.
    EXPECT_NE(control["Depends"].find(dependency), std::string::npos)
        << dependency << " missing from: " << control["Depends"];
  }

  const Outcome contents =
      RunTool({Tool("dpkg-deb"), "--contents", deb}, out.path());
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> files;
  for (const std::string& line : Lines(contents.out)) {
    // "-rw-r--r-- root/root 285 2026-12-21 13:08 ./usr/share/doc/...":
    // regular files only, by their path.
    if (line.empty() || line[0] != '-') continue;
    // The + 1 drops the space and keeps "./usr/...".
    files.insert(line.substr(line.rfind(" ./") + 1));
  }
  // Compares whole sets, so an unexpected extra file fails as surely as an absent one.
  EXPECT_EQ(files, (std::set<std::string>{
                       "./usr/bin/lumaroll",
                       "./usr/lib/lumaroll/lumaroll-video.so",
                       "./usr/share/bash-completion/completions/lumaroll",
                       "./usr/share/doc/lumaroll/changelog.gz",
                       "./usr/share/doc/lumaroll/copyright",
                       "./usr/share/fish/vendor_completions.d/lumaroll.fish",
                       "./usr/share/man/man1/lumaroll.1.gz",
                       "./usr/share/zsh/vendor-completions/_lumaroll",
                   }));

  // Warnings are tolerated; lintian exits with a failure for errors.
  const Outcome lintian =
      RunTool({Tool("lintian"), "--fail-on", "error", deb}, out.path());
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}

}  // namespace
}  // namespace packaging_testing
