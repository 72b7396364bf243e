// End-to-end tests of lumaroll's exports with the platform bridge, run as a
// real process over a temporary pictures folder of photos made by libvips:
// `export` of one album and `backup-all` of the whole library, as previews
// and as originals, and an interrupt in the middle of an export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_images.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::DecodeImage;
using platform::testing::MarkedImage;

#ifdef LUMAROLL_PROGRAM
constexpr const char* kProgram = LUMAROLL_PROGRAM;
#else
constexpr const char* kProgram = nullptr;
#endif

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names of the entries of `dir` and their contents ("<dir>" for a
// directory), recursively, relative to `dir`.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    tree[rel] = e.is_directory() ? "<dir>" : Slurp(e.path().string());
  }
  return tree;
}

class ProgramExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    char tmpl[] = "/tmp/lumaroll_program_export_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    pictures_ = home_ + "/Pictures";
    out_ = home_ + "/out";
    fs::create_directories(out_);
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Writes Pictures/`rel` with `data` and the modification time `mtime`,
  // which orders photos without EXIF dates.
  void File(const std::string& rel, const std::string& data, time_t mtime) {
    const std::string path = pictures_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Travel (an album and a folder) holding Trip: a landscape, a file that
  // only claims to be a photo, and a portrait stored sideways.
  void SampleLibrary() {
    landscape_ = MarkedImage(800, 600, ".jpg");
    rotated_ = MarkedImage(800, 600, ".jpg", 6);
    File("Travel/a.jpg", MarkedImage(300, 200, ".png"), 500);
    File("Travel/Trip/b.jpg", landscape_, 1000);
    File("Travel/Trip/notes.jpg", "not a photo", 2000);
    File("Travel/Trip/c.jpg", rotated_, 3000);
  }

  std::vector<std::string> Environment() {
    std::vector<std::string> env = {"HOME=" + home_,
                                    "XDG_CONFIG_HOME=" + home_ + "/.config"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = getenv(keep)) {
        env.push_back(std::string(keep) + "=" + v);
      }
    }
    return env;
  }

  // Starts lumaroll with `args`, its standard output into a file and its
  // standard error into a pipe whose reading end is `*err_fd`.
  pid_t Start(std::vector<std::string> args, int* err_fd) {
    std::vector<std::string> env = Environment();
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const std::string out_path = home_ + "/.stdout";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0) _exit(127);
      dup2(out, 1);
      dup2(pipe_fds[1], 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    *err_fd = pipe_fds[0];
    return pid;
  }

  // Reads from `fd` into `*text` until `until` appears in it (or, with an
  // empty `until`, to the end). False at the end before it appeared.
  static bool ReadUntil(int fd, std::string* text, const std::string& until) {
    char buffer[4096];
    while (until.empty() || text->find(until) == std::string::npos) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return until.empty();
      text->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  Outcome Finish(pid_t pid, int err_fd, std::string err) {
    Outcome run;
    ReadUntil(err_fd, &err, "");
    close(err_fd);
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = Slurp(home_ + "/.stdout");
    run.err = std::move(err);
    return run;
  }

  Outcome Lumaroll(std::vector<std::string> args) {
    int err_fd = -1;
    pid_t pid = Start(std::move(args), &err_fd);
    if (pid < 0) return Outcome{};
    return Finish(pid, err_fd, "");
  }

  // Checks that `jpeg` is a whole JPEG of `width` × `height`, upright.
  static void ExpectPreview(const std::string& what, const std::string& jpeg,
                            int width, int height, const char* bright) {
    SCOPED_TRACE(what);
    auto decoded = DecodeImage(jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, "jpeg");
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->BrightQuarter(), bright);
  }

  std::string home_;
  std::string pictures_;
  std::string out_;
  std::string landscape_;
  std::string rotated_;
};

TEST_F(ProgramExportTest, ExportsAnAlbumAsPreviewsAndAsOriginals) {
  SampleLibrary();
  Outcome run = Lumaroll(
      {"export", "--album-id", "Travel/Trip", "--out", out_, "--size", "200"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("\r[=========                     ]  33%  "
                         "0000_Travel_Trip_b.jpg.jpg  "),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("\nexported 2 photos to " + out_ + "\n"))
      << run.err;
  auto tree = Tree(out_);
  ASSERT_EQ(tree.size(), 2u);
  ExpectPreview("b", tree["0000_Travel_Trip_b.jpg.jpg"], 200, 150, "top-left");
  ExpectPreview("c", tree["0002_Travel_Trip_c.jpg.jpg"], 150, 200, "top-right");

  const std::string originals = home_ + "/originals";
  fs::create_directories(originals);
  // --size is not read for originals.
  run = Lumaroll({"export", "--album-id", "Trip", "--out", originals,
                  "--originals", "--size", "abc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\nexported 3 original files to " + originals + "\n"))
      << run.err;
  EXPECT_EQ(Tree(originals),
            (std::map<std::string, std::string>{{"b.jpg", landscape_},
                                                {"notes.jpg", "not a photo"},
                                                {"c.jpg", rotated_}}));

  // The output directory is never created.
  const std::string missing = home_ + "/missing";
  for (bool originals_flag : {false, true}) {
    std::vector<std::string> args = {"export", "--album-id", "Travel/Trip",
                                     "--out", missing};
    if (originals_flag) args.push_back("--originals");
    run = Lumaroll(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("\nerror: all exports failed\n")) << run.err;
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(ProgramExportTest, BackupMirrorsTheLibrary) {
  SampleLibrary();
  Outcome run = Lumaroll({"backup-all", "--out", out_, "--size", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\nexported 3 preview files across 2 albums "
                        "to " +
                        out_ + "\n"))
      << run.err;
  auto tree = Tree(out_);
  EXPECT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree["Travel"], "<dir>");
  EXPECT_EQ(tree["Travel/Trip"], "<dir>");
  ExpectPreview("a", tree["Travel/0000_Travel_a.jpg.jpg"], 100, 67, "top-left");
  ExpectPreview("b", tree["Travel/Trip/0000_Travel_Trip_b.jpg.jpg"], 100, 75,
                "top-left");
  ExpectPreview("c", tree["Travel/Trip/0002_Travel_Trip_c.jpg.jpg"], 75, 100,
                "top-right");

  const std::string originals = home_ + "/originals";
  const std::map<std::string, std::string> copied = {
      {"Travel", "<dir>"},
      {"Travel/a.jpg", Slurp(pictures_ + "/Travel/a.jpg")},
      {"Travel/Trip", "<dir>"},
      {"Travel/Trip/b.jpg", landscape_},
      {"Travel/Trip/notes.jpg", "not a photo"},
      {"Travel/Trip/c.jpg", rotated_}};
  run = Lumaroll({"backup-all", "--out", originals, "--originals"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\nexported 4 original files across 2 albums "
                        "to " +
                        originals + "\n"))
      << run.err;
  EXPECT_EQ(Tree(originals), copied);

  // Again into the same tree: nothing is overwritten; the second copies
  // take their index.
  run = Lumaroll({"backup-all", "--out", originals, "--originals"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> twice = copied;
  twice["Travel/0000_a.jpg"] = copied.at("Travel/a.jpg");
  twice["Travel/Trip/0000_b.jpg"] = landscape_;
  twice["Travel/Trip/0001_notes.jpg"] = "not a photo";
  twice["Travel/Trip/0002_c.jpg"] = rotated_;
  EXPECT_EQ(Tree(originals), twice);
}

TEST_F(ProgramExportTest, InterruptLeavesOnlyCompleteFiles) {
  constexpr int kAssets = 400;
  const std::string photo = MarkedImage(1600, 1200, ".jpg");
  for (int i = 0; i < kAssets; ++i) {
    File("Big/p" + std::to_string(1000 + i) + ".jpg", photo, 1000 + i);
  }
  int err_fd = -1;
  pid_t pid = Start({"export", "--album-id", "Big", "--out", out_}, &err_fd);
  ASSERT_GT(pid, 0);
  std::string err;
  // The first progress line: one export is done and the next has begun.
  const bool started = ReadUntil(err_fd, &err, "\r[");
  kill(pid, SIGINT);
  Outcome run = Finish(pid, err_fd, err);
  ASSERT_TRUE(started) << run.err;

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("\nreceived signal, finishing current file...\n"),
            std::string::npos)
      << run.err;
  const std::string closing = "\nexported ";
  const size_t at = run.err.rfind(closing);
  ASSERT_NE(at, std::string::npos) << run.err;
  const int exported = std::atoi(run.err.c_str() + at + closing.size());
  EXPECT_TRUE(run.err.ends_with(" photos to " + out_ + "\n")) << run.err;
  EXPECT_GE(exported, 1);
  EXPECT_LT(exported, kAssets);

  // Exactly the files reported, each a whole preview; no temporary file.
  auto tree = Tree(out_);
  EXPECT_EQ(static_cast<int>(tree.size()), exported);
  for (int i = 0; i < exported; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d_Big_p%d.jpg.jpg", i, 1000 + i);
    ASSERT_EQ(tree.count(name), 1u) << name;
    ExpectPreview(name, tree[name], 1024, 768, "top-left");
  }
}

}  // namespace
