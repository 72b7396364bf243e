// End-to-end tests of lumaroll's exports with the platform bridge, run as a
// real process over a temporary pictures folder of photos made by libvips:
// `export` of one album and `backup-all` of the whole library, as previews
// and as originals, videos as their poster frames, and an interrupt in the
// middle of an export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/test_process.h"
#include "platform/testing/test_images.h"
#include "platform/testing/video_fixtures.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using platform::testing::DecodeImage;
using platform::testing::MarkedImage;

using test_process::kProgram;

using test_process::Outcome;

// Names of the entries of `dir` and their contents ("<dir>" for a
// directory), recursively, relative to `dir`.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    tree[rel] = e.is_directory()
                    ? "<dir>"
                    : platform::testing::FileContents(e.path().string());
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

  Outcome Lumaroll(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_);
    return test_process::Run(std::move(args), options);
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
  // The text file named .jpg is named, with its cause.
  EXPECT_TRUE(run.err.ends_with(
      "\nfailed: Travel/Trip/notes.jpg: failed to render image: not a "
      "supported image\nexported 2 photos to " +
      out_ + "\n1 failed (named above)\n"))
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
    // The first export names the missing directory and ends the run.
    EXPECT_TRUE(run.err.ends_with("\nerror: cannot write to " + missing +
                                  ": No such file or directory\n"
                                  "error: all exports failed\n"))
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\r'), 1) << run.err;
    EXPECT_FALSE(fs::exists(missing));
  }
}

// An output inside the library folder, links resolved, is refused before
// anything is written; one beside it with a name that starts alike is not.
TEST_F(ProgramExportTest, OutputInsideTheLibraryIsRefused) {
  SampleLibrary();
  const auto before = Tree(pictures_);
  ASSERT_EQ(symlink(pictures_.c_str(), (home_ + "/link").c_str()), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"backup-all", "--out", pictures_ + "/backup"},
      {"backup-all", "--out", pictures_},
      {"export", "--album-id", "Trip", "--originals", "--out",
       pictures_ + "/Travel/Trip"},
      {"export", "--album-id", "Trip", "--out", home_ + "/link/Travel"},
      {"backup-all", "--out", home_ + "/link/new/deeper"},
  };
  for (const std::vector<std::string>& args : runs) {
    const std::string& out = args.back();
    SCOPED_TRACE(out);
    const Outcome run = Lumaroll(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: cannot write into the library folder: " + out +
                           " is inside " + pictures_ + "\n");
    EXPECT_EQ(Tree(pictures_), before);
  }
  const Outcome beside =
      Lumaroll({"backup-all", "--out", pictures_ + "2", "--size", "50"});
  EXPECT_EQ(beside.status, 0) << beside.err;
}

TEST_F(ProgramExportTest, BackupMirrorsTheLibrary) {
  SampleLibrary();
  Outcome run = Lumaroll({"backup-all", "--out", out_, "--size", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\nfailed: Travel/Trip/notes.jpg: failed to render "
                        "image: not a supported image"
                        "\nexported 3 preview files across 2 albums "
                        "to " +
                        out_ + "\n1 failed (named above)\n"))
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
      {"Travel/a.jpg",
       platform::testing::FileContents(pictures_ + "/Travel/a.jpg")},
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
  test_process::Options options;
  options.env = test_process::HomeEnvironment(home_);
  test_process::Process lumaroll(
      {kProgram, "export", "--album-id", "Big", "--out", out_}, options);
  ASSERT_TRUE(lumaroll.started());
  // The first progress line: one export is done and the next has begun.
  const bool drawn = lumaroll.WaitForError([](const std::string& err) {
    return test_process::ProgressLines(err) >= 1;
  });
  lumaroll.Kill(SIGINT);
  Outcome run = lumaroll.Wait();
  ASSERT_TRUE(drawn) << run.err;

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_process::Notices(run.err), 1) << run.err;
  const int exported = test_process::ExportedCount(run.err);
  // The worker may see the interrupt and close before the notice is
  // written, so the notice can follow the closing line.
  std::string closing = run.err;
  if (size_t at = closing.find(test_process::kNotice);
      at != std::string::npos) {
    closing.erase(at, std::string_view(test_process::kNotice).size());
  }
  EXPECT_TRUE(closing.ends_with(" photos to " + out_ + "\n")) << run.err;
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

TEST_F(ProgramExportTest, ExportsVideosAsPosterFramesInTheirOwnDateOrder) {
  if (!platform::testing::FfmpegAvailable()) {
    GTEST_SKIP() << "the ffmpeg program is not installed";
  }
  const std::string clips = home_ + "/clips";
  fs::create_directories(clips);
  auto video = [&](const std::string& name, std::vector<std::string> args) {
    args.push_back(clips + "/" + name);
    EXPECT_TRUE(platform::testing::RunFfmpeg(args)) << name;
    return platform::testing::FileContents(clips + "/" + name);
  };
  const std::string source =
      platform::testing::MarkedVideoSource(320, 240, "white");
  // A phone's clip: a quarter turn in its display matrix, its own date.
  video("upright.mov", {"-f", "lavfi", "-i", source, "-c:v", "libx264"});
  const std::string phone = video(
      "phone.mov", {"-i", clips + "/upright.mov", "-c", "copy", "-movflags",
                    "use_metadata_tags", "-metadata",
                    "com.apple.quicktime.creationdate=2020-01-02T03:04:05+0100",
                    "-metadata:s:v:0", "rotate=90"});
  const std::string older =
      video("older.mp4", {"-f", "lavfi", "-i", source, "-c:v", "libx264",
                          "-metadata", "creation_time=2019-05-05T00:00:00Z"});
  // The files' times say the opposite order; the cut file has no date.
  File("Clips/phone.mov", phone, 1000);
  File("Clips/cut.mp4", older.substr(0, older.size() / 2), 2000);
  File("Clips/older.mp4", older, 3000);

  Outcome run = Lumaroll(
      {"export", "--album-id", "Clips", "--out", out_, "--size", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\nfailed: Clips/cut.mp4: failed to render "
                        "image: damaged or truncated video"
                        "\nexported 2 photos to " +
                        out_ + "\n1 failed (named above)\n"))
      << run.err;
  auto tree = Tree(out_);
  EXPECT_EQ(tree.size(), 2u);
  ExpectPreview("older", tree["0001_Clips_older.mp4.jpg"], 100, 75, "top-left");
  ExpectPreview("phone", tree["0002_Clips_phone.mov.jpg"], 75, 100,
                "bottom-left");

  // Originals are the files as they are, the cut one too.
  const std::string originals = home_ + "/originals";
  fs::create_directories(originals);
  run = Lumaroll(
      {"export", "--album-id", "Clips", "--out", originals, "--originals"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Tree(originals), (std::map<std::string, std::string>{
                                 {"cut.mp4", older.substr(0, older.size() / 2)},
                                 {"older.mp4", older},
                                 {"phone.mov", phone}}));
}

}  // namespace
}  // namespace bridge
