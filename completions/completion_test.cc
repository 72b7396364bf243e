// Tests of the shell completions: the bash function's answers for a few
// command lines (commands, flags, album identifiers read from the lumaroll
// being completed, directories), its coverage of the usage text, and the
// zsh and fish scripts' syntax.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "packaging/tool_test_util.h"

namespace packaging_testing {
namespace {

using bridge::batch_testing::TempDir;
using bridge::batch_testing::WriteFile;
using bridge::test_process::Outcome;

constexpr char kSource[] = COMPLETIONS_DIR;

class BashCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three albums below the pictures folder, one with a space in its name,
    // one in another folder, and beside them an output directory holding
    // two directories and a file.
    for (const char* dir : {"Pictures/Family", "Pictures/Travel/Trip",
                            "Pictures/Travel/Rome 2024", "Other/Elsewhere",
                            "out/one", "out/two"}) {
      std::filesystem::create_directories(home_ / dir);
    }
    WriteFile(home_ / "out/file", "x");
  }

  // COMPREPLY of _lumaroll for the command line `words`, the last of which
  // is the word being completed.
  std::set<std::string> Complete(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {
        Tool("bash"), "--norc", "-c",
        "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "_lumaroll; printf '%s\\n' \"${COMPREPLY[@]}\"",
        std::string(kSource) + "/lumaroll.bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    const Outcome run =
        RunTool(argv, home_.path(), {"XDG_CONFIG_HOME=" + home_ / ".config"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> replies;
    for (const std::string& line : Lines(run.out)) {
      if (!line.empty()) replies.insert(line);
    }
    return replies;
  }

  TempDir home_;
};

TEST_F(BashCompletionTest, CompletesCommandsFlagsAlbumsAndDirectories) {
  using Set = std::set<std::string>;
  const std::string lumaroll = LUMAROLL_PROGRAM;
  struct Case {
    std::vector<std::string> words;
    Set replies;
  };
  const Case cases[] = {
      {{"lumaroll", ""},
       {"albums", "photos", "tree", "export", "backup-all", "version", "help",
        "--version", "--help"}},
      {{"lumaroll", "b"}, {"backup-all"}},
      {{"lumaroll", "export", "--"},
       {"--album-id", "--out", "--size", "--originals", "--update",
        "--keep-location", "--sidecar", "--library"}},
      {{"lumaroll", "backup-all", "--s"}, {"--size", "--sidecar"}},
      {{"lumaroll", "backup-all", "--o"}, {"--out", "--originals"}},
      {{"lumaroll", "photos", "--"}, {"--album-id", "--library"}},
      {{"lumaroll", "tree", "--"}, {"--library"}},
      {{"lumaroll", "albums", "--l"}, {"--library"}},
      {{"lumaroll", "export", "--size", ""}, {}},
      // Album identifiers come from `albums` of the program being completed,
      // escaped for the command line unless a quotation is open.
      {{lumaroll, "export", "--album-id", ""},
       {"Family", "Travel/Rome\\ 2024", "Travel/Trip"}},
      {{lumaroll, "photos", "--album-id", "Travel/T"}, {"Travel/Trip"}},
      {{lumaroll, "export", "--album-id", "Travel/Rome\\ "},
       {"Travel/Rome\\ 2024"}},
      {{lumaroll, "export", "--album-id", "'Travel/R"}, {"Travel/Rome 2024"}},
      {{lumaroll, "export", "--album-id", "X"}, {}},
      // ... and from the library that --library names, when it does.
      {{lumaroll, "export", "--library", home_ / "Other", "--album-id", ""},
       {"Elsewhere"}},
      {{lumaroll, "photos", "--library", "'" + home_ / "Other" + "'",
        "--album-id", "E"},
       {"Elsewhere"}},
      {{"lumaroll", "backup-all", "--out", home_ / "out/"},
       {home_ / "out/one", home_ / "out/two"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    EXPECT_EQ(Complete(c.words), c.replies) << line;
  }
}

TEST_F(BashCompletionTest, OffersEveryCommandAndFlagOfTheUsage) {
  const Outcome help = RunTool({LUMAROLL_PROGRAM, "--help"}, home_.path());
  const std::set<std::string> commands = UsageBlock(help.err, "Commands:");
  const std::set<std::string> flags = UsageBlock(help.err, "Flags:");
  ASSERT_GE(commands.size(), 5u) << help.err;
  ASSERT_GE(flags.size(), 4u) << help.err;

  const std::set<std::string> offered = Complete({"lumaroll", ""});
  for (const std::string& command : commands) {
    EXPECT_EQ(offered.count(command), 1u) << command;
  }
  std::set<std::string> offered_flags;
  for (const char* command : {"photos", "export", "backup-all"}) {
    const std::set<std::string> some = Complete({"lumaroll", command, "--"});
    offered_flags.insert(some.begin(), some.end());
  }
  for (const std::string& flag : flags) {
    EXPECT_EQ(offered_flags.count(flag), 1u) << flag;
  }
}

TEST(ShellCompletionTest, ZshAndFishScriptsParse) {
  TempDir home;
  const std::string dir = kSource;
  const Outcome zsh =
      RunTool({Tool("zsh"), "-n", dir + "/_lumaroll"}, home.path());
  EXPECT_EQ(zsh.status, 0) << zsh.err;
  EXPECT_EQ(zsh.err, "");
  const Outcome fish = RunTool(
      {Tool("fish"), "--no-execute", dir + "/lumaroll.fish"}, home.path());
  EXPECT_EQ(fish.status, 0) << fish.err;
  EXPECT_EQ(fish.err, "");
}

}  // namespace
}  // namespace packaging_testing
