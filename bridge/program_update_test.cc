// End-to-end tests of lumaroll's --update, run as a real process over a
// temporary pictures folder: runs repeated into one folder write nothing
// again, exactly the outputs whose photo, size or file changed are written,
// shifted previews are renamed, files of the expected names that are not
// current outputs are never trusted nor followed, every output carries its
// photo's modification time, videos, camera RAW files and BMPs are taken as
// current as photos are, and an interrupted run completed by a second one
// equals one uninterrupted run.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/test_process.h"
#include "gtest/gtest.h"
#include "platform/testing/test_dng.h"
#include "platform/testing/test_images.h"
#include "platform/testing/video_fixtures.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::Changed;
using batch_testing::ModifiedNs;
using batch_testing::ReadFile;
using batch_testing::Stamps;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFile;
using batch_testing::WriteFileAt;
using platform::testing::DecodeImage;
using platform::testing::MarkedImage;
using test_process::Outcome;

using test_process::kProgram;

class ProgramUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    pictures_ = home_ / "Pictures";
    out_ = home_ / "out";
    fs::create_directories(out_);
  }

  void Photo(const std::string& rel, const std::string& data, time_t mtime) {
    WriteFileAt(pictures_ + "/" + rel, data, mtime);
  }

  // Trip: two photos larger than any box used and one smaller; Travel/Inner
  // one more.
  void SampleLibrary() {
    Photo("Trip/a.jpg", MarkedImage(640, 480, ".jpg"), 1000);
    Photo("Trip/b.png", MarkedImage(300, 500, ".png"), 2000);
    Photo("Trip/small.jpg", MarkedImage(80, 60, ".jpg"), 3000);
    Photo("Travel/Inner/c.jpg", MarkedImage(500, 400, ".jpg", 6), 4000);
  }

  Outcome Lumaroll(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_.path());
    return test_process::Run(std::move(args), options);
  }

  TempDir home_;
  std::string pictures_;
  std::string out_;
};

// One kind of run: a command over the sample library, and where each photo's
// output lands below --out.
struct Kind {
  const char* what;
  std::vector<std::string> args;               // before --out
  std::map<std::string, std::string> outputs;  // photo -> output
};

std::vector<Kind> Kinds() {
  return {
      {"export previews",
       {"export", "--album-id", "Trip", "--size", "200"},
       {{"Trip/a.jpg", "0000_Trip_a.jpg.jpg"},
        {"Trip/b.png", "0001_Trip_b.png.jpg"},
        {"Trip/small.jpg", "0002_Trip_small.jpg.jpg"}}},
      {"export originals",
       {"export", "--album-id", "Trip", "--originals"},
       {{"Trip/a.jpg", "a.jpg"},
        {"Trip/b.png", "b.png"},
        {"Trip/small.jpg", "small.jpg"}}},
      {"backup-all previews",
       {"backup-all", "--size", "200"},
       {{"Trip/a.jpg", "Trip/0000_Trip_a.jpg.jpg"},
        {"Trip/b.png", "Trip/0001_Trip_b.png.jpg"},
        {"Trip/small.jpg", "Trip/0002_Trip_small.jpg.jpg"},
        {"Travel/Inner/c.jpg", "Travel/Inner/0000_Travel_Inner_c.jpg.jpg"}}},
      {"backup-all originals",
       {"backup-all", "--originals"},
       {{"Trip/a.jpg", "Trip/a.jpg"},
        {"Trip/b.png", "Trip/b.png"},
        {"Trip/small.jpg", "Trip/small.jpg"},
        {"Travel/Inner/c.jpg", "Travel/Inner/c.jpg"}}},
  };
}

TEST_F(ProgramUpdateTest, RepeatedRunsWriteOnlyWhatChanged) {
  SampleLibrary();
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::vector<std::string> args = kind.args;
    args.insert(args.end(), {"--out", out_, "--update"});

    const Outcome first = Lumaroll(args);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto written = Stamps(out_);
    ASSERT_EQ(written.size(), kind.outputs.size());
    for (const auto& [photo, output] : kind.outputs) {
      ASSERT_EQ(written.count(output), 1u) << output;
      // Every output carries its photo's time.
      EXPECT_EQ(written.at(output).modified_ns,
                ModifiedNs(pictures_ + "/" + photo))
          << output;
    }
    // Second and third runs: nothing written, every progress line drawn as
    // before, and the closing line says so.
    const size_t closing = first.err.rfind("\nexported ");
    ASSERT_NE(closing, std::string::npos) << first.err;
    const std::string count = std::to_string(kind.outputs.size());
    EXPECT_TRUE(first.err.ends_with(" (0 already current)\n")) << first.err;
    EXPECT_EQ(first.err.substr(closing, 11 + count.size()),
              "\nexported " + count + " ")
        << first.err;
    for (int run = 2; run <= 3; ++run) {
      const Outcome again = Lumaroll(args);
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(again.err.substr(0, closing), first.err.substr(0, closing));
      EXPECT_EQ(again.err.substr(closing, 12), "\nexported 0 ") << again.err;
      EXPECT_TRUE(again.err.ends_with(" (" + count + " already current)\n"))
          << again.err;
      EXPECT_EQ(Changed(written, Stamps(out_)), std::vector<std::string>{});
    }

    // One photo changed, one output deleted: exactly those two are written.
    Photo("Trip/a.jpg", MarkedImage(600, 480, ".jpg"), 1500);
    fs::remove(out_ + "/" + kind.outputs.at("Trip/b.png"));
    const auto before = Stamps(out_);
    Outcome run = Lumaroll(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Changed(before, Stamps(out_)),
              (std::vector<std::string>{kind.outputs.at("Trip/a.jpg"),
                                        kind.outputs.at("Trip/b.png")}));
    EXPECT_EQ(ModifiedNs(out_ + "/" + kind.outputs.at("Trip/a.jpg")),
              ModifiedNs(pictures_ + "/Trip/a.jpg"));
    Photo("Trip/a.jpg", MarkedImage(640, 480, ".jpg"), 1000);
  }
}

TEST_F(ProgramUpdateTest, AnotherSizeRendersExactlyThePreviewsItChanges) {
  SampleLibrary();
  const std::vector<std::string> base = {"backup-all", "--out", out_,
                                         "--update", "--size"};
  auto args = [&](const char* size) {
    std::vector<std::string> a = base;
    a.push_back(size);
    return a;
  };
  ASSERT_EQ(Lumaroll(args("200")).status, 0);
  const auto before = Stamps(out_);
  const Outcome run = Lumaroll(args("150"));
  EXPECT_EQ(run.status, 0) << run.err;
  // The small photo's preview is the same at both sizes (never enlarged).
  EXPECT_EQ(Changed(before, Stamps(out_)),
            (std::vector<std::string>{
                "Travel/Inner/0000_Travel_Inner_c.jpg.jpg",
                "Trip/0000_Trip_a.jpg.jpg", "Trip/0001_Trip_b.png.jpg"}));
  auto decoded = DecodeImage(ReadFile(out_ + "/Trip/0000_Trip_a.jpg.jpg"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 150);
  EXPECT_EQ(decoded->height, 113);
}

TEST_F(ProgramUpdateTest, ShiftedPreviewsAreRenamedNotRenderedAgain) {
  SampleLibrary();
  const std::vector<std::string> args = {"export", "--album-id", "Trip",
                                         "--out",  out_,         "--update"};
  ASSERT_EQ(Lumaroll(args).status, 0);
  const auto before = Stamps(out_);
  // An older photo comes first and shifts every index by one.
  Photo("Trip/0.jpg", MarkedImage(320, 240, ".jpg"), 500);
  const Outcome run = Lumaroll(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("\nexported 1 photos to " + out_ +
                                " (3 already current)\n"))
      << run.err;
  const auto after = Stamps(out_);
  const std::map<std::string, std::string> moved = {
      {"0000_Trip_a.jpg.jpg", "0001_Trip_a.jpg.jpg"},
      {"0001_Trip_b.png.jpg", "0002_Trip_b.png.jpg"},
      {"0002_Trip_small.jpg.jpg", "0003_Trip_small.jpg.jpg"}};
  std::vector<std::string> names;
  for (const auto& [name, stamp] : after) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "0000_Trip_0.jpg.jpg", "0001_Trip_a.jpg.jpg",
                       "0002_Trip_b.png.jpg", "0003_Trip_small.jpg.jpg"}));
  for (const auto& [from, to] : moved) {
    EXPECT_EQ(after.at(to).inode, before.at(from).inode) << to;
  }
  // And a photo removed from the library leaves its export in place.
  fs::remove(pictures_ + "/Trip/0.jpg");
  ASSERT_EQ(Lumaroll(args).status, 0);
  EXPECT_TRUE(fs::exists(out_ + "/0000_Trip_0.jpg.jpg"));
  EXPECT_EQ(Stamps(out_).size(), 4u);
}

// A photo changed and shifted by an older one added before it: its stale
// preview under the former index is replaced by the new one under its
// current name, so one preview per photo remains.
TEST_F(ProgramUpdateTest, ChangedAndShiftedPhotoLeavesOnePreview) {
  SampleLibrary();
  for (const char* command : {"export", "backup-all"}) {
    SCOPED_TRACE(command);
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::vector<std::string> args = {"backup-all", "--out",  out_,
                                     "--update",   "--size", "200"};
    if (std::string(command) == "export") {
      args = {"export", "--album-id", "Trip",   "--out",
              out_,     "--update",   "--size", "200"};
    }
    const std::string dir = std::string(command) == "export" ? "" : "Trip/";
    ASSERT_EQ(Lumaroll(args).status, 0);
    Photo("Trip/b.png", MarkedImage(300, 400, ".png"), 2500);
    Photo("Trip/0.jpg", MarkedImage(320, 240, ".jpg"), 500);
    const Outcome run = Lumaroll(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& [path, data] : TreeOf(out_)) {
      if (path.starts_with(dir) && !path.ends_with("/")) {
        names.push_back(path.substr(dir.size()));
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "0000_Trip_0.jpg.jpg", "0001_Trip_a.jpg.jpg",
                         "0002_Trip_b.png.jpg", "0003_Trip_small.jpg.jpg"}));
    auto b = DecodeImage(ReadFile(out_ + "/" + dir + "0002_Trip_b.png.jpg"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->width, 150);  // the new photo's, 300 × 400 at 200
    EXPECT_EQ(ModifiedNs(out_ + "/" + dir + "0002_Trip_b.png.jpg"),
              ModifiedNs(pictures_ + "/Trip/b.png"));
    Photo("Trip/b.png", MarkedImage(300, 500, ".png"), 2000);
    fs::remove(pictures_ + "/Trip/0.jpg");
  }
}

// Names that clean to one. Albums a\b and a_b share a directory: the second
// photo of one preview name takes the next free name, shown on its line, and
// both are kept by an update. Photos a\b.jpg and a_b.jpg of one album: a
// deleted preview comes back under its own index, the other stays as it is.
TEST_F(ProgramUpdateTest, NamesThatCleanToOneKeepApart) {
  Photo("a\\b/x.jpg", MarkedImage(200, 100, ".jpg"), 1000);
  Photo("a_b/x.jpg", MarkedImage(100, 200, ".jpg"), 1000);
  const std::vector<std::string> backup = {"backup-all", "--out",  out_,
                                           "--update",   "--size", "200"};
  Outcome run = Lumaroll(backup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("/a_b/0000_a_b_x.jpg~2.jpg  "), std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with(" (0 already current)\n")) << run.err;
  const auto two = Stamps(out_ + "/a_b");
  ASSERT_EQ(two.size(), 2u);
  std::set<int> widths;
  for (const auto& [name, stamp] : two) {
    auto image = DecodeImage(ReadFile(out_ + "/a_b/" + name));
    ASSERT_TRUE(image.has_value()) << name;
    widths.insert(image->width);
  }
  EXPECT_EQ(widths, (std::set<int>{200, 100}));
  run = Lumaroll(backup);
  EXPECT_TRUE(run.err.ends_with("exported 0 preview files across 2 albums to " +
                                out_ + " (2 already current)\n"))
      << run.err;
  EXPECT_EQ(Changed(two, Stamps(out_ + "/a_b")), std::vector<std::string>{});

  // Two photos of one album.
  Photo("Alb/a\\b.jpg", MarkedImage(200, 100, ".jpg"), 1000);
  Photo("Alb/a_b.jpg", MarkedImage(200, 100, ".jpg"), 1000);
  const std::string previews = home_ / "previews";
  fs::create_directories(previews);
  const std::vector<std::string> album = {"export", "--album-id", "Alb",
                                          "--out",  previews,     "--update"};
  ASSERT_EQ(Lumaroll(album).status, 0);
  const auto first = Stamps(previews);
  ASSERT_EQ(first.size(), 2u);
  fs::remove(previews + "/0000_Alb_a_b.jpg.jpg");
  for (int again = 0; again < 2; ++again) {
    run = Lumaroll(album);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto now = Stamps(previews);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now.at("0001_Alb_a_b.jpg.jpg").inode,
              first.at("0001_Alb_a_b.jpg.jpg").inode);
    EXPECT_TRUE(now.contains("0000_Alb_a_b.jpg.jpg"));
  }
}

// Files of the expected names that are not current outputs: never trusted,
// never followed, replaced only inside --out.
TEST_F(ProgramUpdateTest, FilesInTheWayAreNeverTrustedNorFollowed) {
  Photo("Trip/a.jpg", MarkedImage(640, 480, ".jpg"), 1000);
  Photo("Trip/b.jpg", MarkedImage(640, 480, ".jpg"), 2000);
  Photo("Trip/c.jpg", MarkedImage(640, 480, ".jpg"), 3000);
  Photo("Trip/d.jpg", MarkedImage(640, 480, ".jpg"), 4000);
  const std::string outside = home_ / "outside.jpg";
  WriteFileAt(outside, MarkedImage(640, 480, ".jpg"), 1000);
  const std::string outside_data = ReadFile(outside);

  // Originals: a link to a file equal to the source, a file of another size
  // with the source's time, a directory, and a same-size file with another
  // time.
  ASSERT_EQ(symlink(outside.c_str(), (out_ + "/a.jpg").c_str()), 0);
  WriteFileAt(out_ + "/b.jpg", "short", 2000);
  fs::create_directories(out_ + "/c.jpg");
  WriteFileAt(out_ + "/d.jpg",
              std::string(ReadFile(pictures_ + "/Trip/d.jpg").size(), 'x'),
              4001);
  Outcome run = Lumaroll({"export", "--album-id", "Trip", "--out", out_,
                          "--originals", "--update"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"a.jpg", "b.jpg", "d.jpg"}) {
    EXPECT_FALSE(fs::is_symlink(out_ + "/" + name)) << name;
    EXPECT_EQ(ReadFile(out_ + "/" + name),
              ReadFile(pictures_ + "/Trip/" + name))
        << name;
  }
  EXPECT_EQ(ReadFile(out_ + "/0002_c.jpg"),
            ReadFile(pictures_ + "/Trip/c.jpg"));
  EXPECT_TRUE(fs::is_directory(out_ + "/c.jpg"));
  EXPECT_TRUE(fs::is_empty(out_ + "/c.jpg"));
  EXPECT_EQ(ReadFile(outside), outside_data);

  // Previews: a link to a current-looking preview outside, JPEGs of the
  // wrong width and of the right width but the wrong height with the
  // photo's time, and a directory.
  const std::string previews = home_ / "previews";
  fs::create_directories(previews);
  WriteFileAt(outside, MarkedImage(200, 150, ".jpg"), 1000);
  const std::string outside_preview = ReadFile(outside);
  ASSERT_EQ(
      symlink(outside.c_str(), (previews + "/0000_Trip_a.jpg.jpg").c_str()), 0);
  WriteFileAt(previews + "/0001_Trip_b.jpg.jpg", MarkedImage(199, 150, ".jpg"),
              2000);
  fs::create_directories(previews + "/0002_Trip_c.jpg.jpg");
  WriteFileAt(previews + "/0003_Trip_d.jpg.jpg", MarkedImage(200, 149, ".jpg"),
              4000);
  run = Lumaroll({"export", "--album-id", "Trip", "--out", previews, "--size",
                  "200", "--update"});
  // The directory cannot be replaced: that one export fails, as without
  // --update.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with(
      "\nfailed: Trip/c.jpg: write failed: Is a directory\nexported 3 photos "
      "to " +
      previews + " (0 already current)\n1 failed (named above)\n"))
      << run.err;
  for (const char* name :
       {"0000_Trip_a.jpg.jpg", "0001_Trip_b.jpg.jpg", "0003_Trip_d.jpg.jpg"}) {
    EXPECT_FALSE(fs::is_symlink(previews + "/" + name)) << name;
    auto decoded = DecodeImage(ReadFile(previews + "/" + name));
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_EQ(decoded->width, 200) << name;
    EXPECT_EQ(decoded->height, 150) << name;
  }
  EXPECT_TRUE(fs::is_empty(previews + "/0002_Trip_c.jpg.jpg"));
  EXPECT_EQ(ReadFile(outside), outside_preview);
}

// Two albums of one directory name, each with a photo of one file name: the
// first keeps the plain name, the second the index-prefixed one, run after
// run; neither ever replaces the other's copy.
TEST_F(ProgramUpdateTest, OriginalsOfOneNameNeverReplaceEachOther) {
  Photo("Trip/IMG.jpg", MarkedImage(64, 48, ".jpg"), 1000);
  Photo("Trip /IMG.jpg", MarkedImage(48, 64, ".jpg"), 2000);
  const std::vector<std::string> args = {"backup-all", "--out", out_,
                                         "--originals", "--update"};
  ASSERT_EQ(Lumaroll(args).status, 0);
  const std::map<std::string, std::string> want = {
      {"Trip/", ""},
      {"Trip/IMG.jpg", ReadFile(pictures_ + "/Trip/IMG.jpg")},
      {"Trip/0000_IMG.jpg", ReadFile(pictures_ + "/Trip /IMG.jpg")}};
  EXPECT_EQ(TreeOf(out_), want);
  const auto written = Stamps(out_);
  for (int run = 2; run <= 3; ++run) {
    ASSERT_EQ(Lumaroll(args).status, 0);
    EXPECT_EQ(Changed(written, Stamps(out_)), std::vector<std::string>{});
  }
  EXPECT_EQ(TreeOf(out_), want);
}

// Videos, camera RAW files and BMPs are sized from their headers by their
// own decoders' rules: a second run renders none of them again.
TEST_F(ProgramUpdateTest, VideoRawAndBmpPreviewsAreCurrentOnTheNextRun) {
  if (!platform::testing::FfmpegAvailable()) {
    GTEST_SKIP() << "the ffmpeg program is not installed";
  }
  const std::string scratch = home_.path() + "/scratch";
  fs::create_directories(scratch);
  // `name` written by ffmpeg from `args`; its bytes.
  const auto ffmpeg = [&](const std::string& name,
                          std::vector<std::string> args) {
    args.push_back(scratch + "/" + name);
    EXPECT_TRUE(platform::testing::RunFfmpeg(args)) << name;
    return ReadFile(scratch + "/" + name);
  };
  Photo(
      "Media/clip.mp4",
      ffmpeg("clip.mp4", {"-f", "lavfi", "-i",
                          platform::testing::MarkedVideoSource(640, 360, "red"),
                          "-vf", "setsar=4/3", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", "-metadata:s:v:0", "rotate=90"}),
      1000);
  WriteFile(scratch + "/in.png", MarkedImage(301, 199, ".png"));
  Photo("Media/scan.bmp", ffmpeg("scan.bmp", {"-i", scratch + "/in.png"}),
        2000);
  platform::testing::DngSpec sensor_only;
  sensor_only.width = 1002;
  sensor_only.height = 666;
  sensor_only.orientation = 6;
  Photo("Media/sensor.dng", platform::testing::MakeDng(sensor_only, scratch),
        3000);
  platform::testing::DngSpec with_preview;
  with_preview.width = 1024;
  with_preview.height = 768;
  with_preview.preview_width = 320;
  with_preview.preview_height = 200;
  Photo("Media/preview.dng", platform::testing::MakeDng(with_preview, scratch),
        4000);

  const std::vector<std::string> args = {"backup-all", "--size", "200",
                                         "--out",      out_,     "--update"};
  const Outcome first = Lumaroll(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto written = Stamps(out_);
  ASSERT_EQ(written.size(), 4u);
  for (int run = 2; run <= 3; ++run) {
    const Outcome again = Lumaroll(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Changed(written, Stamps(out_)), std::vector<std::string>{});
  }
}

// An output the user running lumaroll cannot read is never taken as current,
// however right its time and size: it is replaced.
TEST_F(ProgramUpdateTest, UnreadableOutputsAreReplaced) {
  Photo("Trip/a.jpg", MarkedImage(320, 240, ".jpg"), 1000);
  ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out_.c_str(), 0777), 0);
  test_process::Options options;
  options.env = test_process::HomeEnvironment(home_.path());
  options.unprivileged = true;
  for (const char* mode : {"--originals", "--size"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {kProgram, "export", "--album-id", "Trip",
                                     "--out",  out_,     "--update",   mode};
    if (std::string(mode) == "--size") args.push_back("100");
    ASSERT_EQ(test_process::Run(args, options).status, 0);
    const auto written = Stamps(out_);
    ASSERT_EQ(written.size(), 1u);
    const std::string output = out_ + "/" + written.begin()->first;
    ASSERT_EQ(chmod(output.c_str(), 0), 0);
    const auto unreadable = Stamps(out_);
    const Outcome run = test_process::Run(args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Changed(unreadable, Stamps(out_)),
              std::vector<std::string>{written.begin()->first});
    EXPECT_EQ(ModifiedNs(output), ModifiedNs(pictures_ + "/Trip/a.jpg"));
    fs::remove(output);
  }
}

// Times before 1970 and far ahead are carried and compared exactly, and an
// export without --update already gives its outputs their photos' times.
TEST_F(ProgramUpdateTest, TimesOutsideTheUsualRangeAreKeptExactly) {
  Photo("Trip/old.jpg", MarkedImage(64, 48, ".jpg"), -86400 * 400);
  Photo("Trip/ahead.jpg", MarkedImage(64, 48, ".jpg"), 4102444800);
  for (const char* mode : {"--originals", "--size"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::vector<std::string> args = {"backup-all", "--out", out_, mode};
    if (std::string(mode) == "--size") args.push_back("32");
    ASSERT_EQ(Lumaroll(args).status, 0);
    const auto written = Stamps(out_);
    ASSERT_EQ(written.size(), 2u);
    std::vector<int64_t> times;
    for (const auto& [path, stamp] : written) {
      times.push_back(stamp.modified_ns);
    }
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<int64_t>{int64_t{-86400} * 400 * 1000000000,
                                           int64_t{4102444800} * 1000000000}));
    args.push_back("--update");
    ASSERT_EQ(Lumaroll(args).status, 0);
    EXPECT_EQ(Changed(written, Stamps(out_)), std::vector<std::string>{});
  }
}

// An --update run interrupted, then run again, leaves what one run leaves.
TEST_F(ProgramUpdateTest, InterruptedRunCompletedEqualsOneRun) {
  constexpr int kPhotos = 300;
  const std::string photo = MarkedImage(1200, 900, ".jpg");
  for (int i = 0; i < kPhotos; ++i) {
    Photo("Big/p" + std::to_string(1000 + i) + ".jpg", photo, 1000 + i);
  }
  for (const char* mode : {"--originals", "--size"}) {
    SCOPED_TRACE(mode);
    const std::string once = home_ / (std::string("once") + mode);
    const std::string twice = home_ / (std::string("twice") + mode);
    fs::create_directories(once);
    fs::create_directories(twice);
    auto args = [&](const std::string& out) {
      std::vector<std::string> a = {kProgram, "backup-all", "--out",
                                    out,      "--update",   mode};
      if (std::string(mode) == "--size") a.push_back("300");
      return a;
    };
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_.path());
    {
      test_process::Process lumaroll(args(twice), options);
      ASSERT_TRUE(lumaroll.started());
      const bool drawn = lumaroll.WaitForError([](const std::string& err) {
        return test_process::ProgressLines(err) >= 3;
      });
      lumaroll.Kill(SIGINT);
      const Outcome interrupted = lumaroll.Wait();
      ASSERT_TRUE(drawn) << interrupted.err;
      EXPECT_EQ(interrupted.status, 0) << interrupted.err;
      // On a loaded machine the signal may land only after the last copy;
      // the run then is a whole one, and the comparison below still holds.
      if (test_process::ExportedCount(interrupted.err) == kPhotos) {
        RecordProperty("interrupted_after_the_end", mode);
      }
    }
    const Outcome completed = test_process::Run(args(twice), options);
    EXPECT_EQ(completed.status, 0) << completed.err;
    const Outcome single = test_process::Run(args(once), options);
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(TreeOf(twice), TreeOf(once));
    std::map<std::string, int64_t> once_times, twice_times;
    for (const auto& [path, stamp] : Stamps(once))
      once_times[path] = stamp.modified_ns;
    for (const auto& [path, stamp] : Stamps(twice))
      twice_times[path] = stamp.modified_ns;
    EXPECT_EQ(twice_times, once_times);
  }
}

}  // namespace
}  // namespace bridge
