// Tests of `cmake --install`: the files it installs under a prefix, the
// installed program's version and its video module, and the manual page,
// which renders without a warning and documents every command and flag of
// the usage text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "packaging/tool_test_util.h"
#include "platform/testing/video_fixtures.h"

namespace packaging_testing {
namespace {

using bridge::batch_testing::PathsOf;
using bridge::batch_testing::ReadFile;
using bridge::batch_testing::TempDir;

// One install into a temporary prefix, shared by the tests.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    install_ = new bridge::test_process::Outcome(
        RunTool({CMAKE_COMMAND_PATH, "--install", BUILD_DIR, "--prefix",
                 prefix_->path()},
                prefix_->path()));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }
  void SetUp() override {
    ASSERT_EQ(install_->status, 0) << install_->out << install_->err;
  }

  static std::string Installed(const std::string& rel) {
    return *prefix_ / rel;
  }

  static TempDir* prefix_;
  static bridge::test_process::Outcome* install_;
};

TempDir* InstallTest::prefix_ = nullptr;
bridge::test_process::Outcome* InstallTest::install_ = nullptr;

TEST_F(InstallTest, InstallsTheProgramManPageAndCompletions) {
  std::set<std::string> files;
  for (const std::string& path : PathsOf(prefix_->path())) {
    if (path.back() != '/') files.insert(path);
  }
  EXPECT_EQ(files, (std::set<std::string>{
                       "bin/lumaroll",
                       "lib/lumaroll/lumaroll-video.so",
                       "share/bash-completion/completions/lumaroll",
                       "share/doc/lumaroll/copyright",
                       "share/fish/vendor_completions.d/lumaroll.fish",
                       "share/man/man1/lumaroll.1",
                       "share/zsh/site-functions/_lumaroll",
                   }));

  const bridge::test_process::Outcome version =
      RunTool({Installed("bin/lumaroll"), "--version"}, prefix_->path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lumaroll " LUMAROLL_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// The installed program finds its video module by its own place, not the
// build tree's: a video's poster frame is exported.
TEST_F(InstallTest, InstalledProgramRendersAVideoWithItsModule) {
  if (!platform::testing::FfmpegAvailable()) {
    GTEST_SKIP() << "the ffmpeg program is not installed";
  }
  TempDir home;
  const std::string clips = home.path() + "/Pictures/Clips";
  ASSERT_TRUE(std::filesystem::create_directories(clips));
  ASSERT_TRUE(platform::testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:duration=0.2", "-c:v",
       "mpeg4", clips + "/clip.mp4"}));
  const std::string out = home.path() + "/out";
  ASSERT_TRUE(std::filesystem::create_directory(out));
  const bridge::test_process::Outcome run =
      RunTool({Installed("bin/lumaroll"), "export", "--album-id", "Clips",
               "--out", out, "--size", "64"},
              home.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> previews;
  for (const std::string& path : PathsOf(out)) {
    if (path.ends_with(".jpg")) previews.push_back(path);
  }
  EXPECT_EQ(previews.size(), 1u) << run.out << run.err;
}

TEST_F(InstallTest, ManPageRendersWithoutWarningsAndCoversTheUsage) {
  const std::string page = Installed("share/man/man1/lumaroll.1");
  const bridge::test_process::Outcome man =
      RunTool({Tool("man"), "--warnings", "-l", page}, prefix_->path(),
              {"MANWIDTH=80"});
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("lumaroll " LUMAROLL_VERSION), std::string::npos);

  // Every command word and flag the program's usage text names has an
  // entry of its own in the page: a tagged paragraph whose tag holds it, as
  // roff writes it (a hyphen as "\-").
  const std::string usage =
      RunTool({Installed("bin/lumaroll"), "--help"}, prefix_->path()).err;
  std::set<std::string> words = UsageBlock(usage, "Commands:");
  const std::set<std::string> flags = UsageBlock(usage, "Flags:");
  ASSERT_GE(words.size(), 5u) << usage;
  ASSERT_GE(flags.size(), 4u) << usage;
  words.insert(flags.begin(), flags.end());
  const std::vector<std::string> source = Lines(ReadFile(page));
  for (const std::string& word : words) {
    std::string roff;
    for (char c : word)
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    bool tagged = false;
    for (size_t i = 1; i < source.size() && !tagged; ++i) {
      if (source[i - 1] != ".TP") continue;
      const std::string tag = " " + source[i] + " ";
      for (const char* quote : {" ", "\""}) {
        tagged |= tag.find(" " + roff + quote) != std::string::npos ||
                  tag.find("\"" + roff + quote) != std::string::npos;
      }
    }
    EXPECT_TRUE(tagged) << word << " has no entry in the manual page";
  }
}

}  // namespace
}  // namespace packaging_testing
