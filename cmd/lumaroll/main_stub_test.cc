// End-to-end tests of the command layer over NativeBridge and the scripted
// bridge stub: documents in, exact output and status out.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_stub/bridge_stub.h"
#include "cmd/lumaroll/main.h"
#include "gtest/gtest.h"
#include "internal/photos/errors.h"
#include "internal/photos/native_bridge.h"

namespace lumaroll {
namespace {

namespace fs = std::filesystem;

// What one command left behind. The fields stand in the order in which run() fills them by
// aggregate initialization: status, listing stream, message stream.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs commands in process over a real NativeBridge, so the scripted JSON passes through its
// decoding before a command sees it.
class StubTest : public ::testing::Test {
 protected:
  // The stub keeps its script for the life of the process: every test
  // starts from the same one.
  void SetUp() override {
    // The interrupt indication outlives a test, and the export loops stop before their next export
    // while it is set.
    setInterrupted(false);
    photos_test_set_access(0);
    photos_test_set_albums(
        R"({"albums":[{"id":"A1","title":"Trip"},{"id":"A2","title":"Home"}]})");
    // One asset document answers for whichever album is asked, so every album in a scripted tree
    // holds these two assets.
    photos_test_set_assets(
        R"({"assets":[{"id":"x1","filename":"IMG_1.HEIC","cloud":"cloud"},)"
        R"({"id":"x2","filename":"IMG_2.JPG","cloud":"local"}],"total":2})");
    photos_test_set_tree(R"({"collections":[]})");
    // 1280 bytes are exactly 1.25 KB, a tie that "%.1f" rounds to the even digit; hence "1.2 KB"
    // in the expected lines.
    photos_test_set_export_preview_json(
        R"({"filename":"0000_x.jpg","size":1280,"cloud":"local"})");
    // Null makes these exports answer NULL, so a test that reaches one without scripting it sees
    // "bridge returned nil" rather than a success.
    photos_test_set_export_original_json(nullptr);
    photos_test_set_export_preview_with_flags_json(nullptr);
    photos_test_set_export_original_with_flags_json(nullptr);
  }

  // Hides lumaroll::run inside the fixture, hence the qualified call. The vector is taken by value
  // because Args is only a span and needs its strings alive until the call returns.
  Outcome run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = lumaroll::run(args, out, err, bridge_);
    return {status, out.str(), err.str()};
  }

  photos::NativeBridge bridge_;
};

// The expected progress line: `filled` of 30 cells drawn, from 0 to 30, and `pct` already padded
// to three characters. line(15, " 50", r) gives 15 "=", 15 spaces, then "]  50%  " and r.
std::string line(int filled, const char* pct, const std::string& rest) {
  return "\r[" + std::string(filled, '=') + std::string(30 - filled, ' ') +
         "] " + pct + "%  " + rest;
}

TEST_F(StubTest, Listings) {
  Outcome o = run({"albums"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "A1\tTrip\nA2\tHome\n");
  EXPECT_EQ(o.err, "");

  o = run({"photos", "--album-id", "A1"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "x1\tIMG_1.HEIC\tcloud\nx2\tIMG_2.JPG\tlocal\n");

  photos_test_set_tree(
      R"({"collections":[{"id":"F","name":"Travel","kind":"folder",)"
      R"("children":[{"id":"A1","name":"Trip","kind":"album","children":[]}]}]})");
  o = run({"tree"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Travel\n  Trip\n");
}

TEST_F(StubTest, Failures) {
  // A missing document and an error document reach the user as their text.
  photos_test_set_albums_null();
  Outcome o = run({"albums"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: bridge returned nil\n");

  // Both ways of finding the album must fail here: the error document refuses "Nope" as an
  // identifier, and the empty album list has no such title. The message expected is that of the
  // identifier attempt.
  photos_test_set_assets(R"({"error":"album not found"})");
  photos_test_set_albums(R"({"albums":[]})");
  o = run({"photos", "--album-id", "Nope"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: album not found\n");

  photos_test_set_access(-1);
  o = run({"tree"});
  EXPECT_EQ(o.status, 1);
  // The platform's access-denied text (its wording is tested with the
  // fixed errors).
  EXPECT_EQ(o.err, "error: " + photos::errAccessDenied.message() + "\n");
}

TEST_F(StubTest, Export) {
  Outcome o = run({"export", "--album-id", "A1", "--out", "/o"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  // One of two exports is 50%, half of the 30 cells; the second fills the bar. Both lines name the
  // same file because the scripted answer is the same for each asset.
  EXPECT_EQ(o.err, line(15, " 50", "0000_x.jpg  1.2 KB  local") +
                       line(30, "100", "0000_x.jpg  1.2 KB  local") +
                       "\nexported 2 photos to /o\n");

  // The original export is unscripted: every answer is NULL.
  o = run({"export", "--album-id", "A1", "--out", "/o", "--originals"});
  EXPECT_EQ(o.status, 1);
  // A failed export still advances the bar. Its file name, size and cloud are empty, which leaves
  // just the two separators of two spaces each. The failures are listed after the last bar, by
  // album and asset file name.
  EXPECT_EQ(o.err, line(15, " 50", "    ") + line(30, "100", "    ") +
                       "\nfailed: A1/IMG_1.HEIC: bridge returned nil"
                       "\nfailed: A1/IMG_2.JPG: bridge returned nil"
                       "\nerror: all exports failed\n");

  // The "cloud" beside the error must not be drawn: the expected lines below are as bare as those
  // for a NULL answer.
  photos_test_set_export_preview_json(
      R"({"error":"write failed","cloud":"cloud"})");
  o = run({"export", "--album-id", "A1", "--out", "/o", "--size", "800px"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, line(15, " 50", "    ") + line(30, "100", "    ") +
                       "\nfailed: A1/IMG_1.HEIC: write failed"
                       "\nfailed: A1/IMG_2.JPG: write failed"
                       "\nerror: all exports failed\n");
}

// --update goes through the exports with flags, whose answers are drawn and
// counted as any other; without it the plain exports answer.
TEST_F(StubTest, UpdateUsesTheExportsWithFlags) {
  // File names and sizes differ from the plain script, so the output shows which export answered.
  // 1048576 bytes is exactly one MiB, the first size written in MB.
  photos_test_set_export_preview_with_flags_json(
      R"({"filename":"0001_x.jpg","size":2048,"cloud":"local"})");
  photos_test_set_export_original_with_flags_json(
      R"({"filename":"IMG_1.HEIC","size":1048576,"cloud":"cloud"})");
  Outcome o = run({"export", "--album-id", "A1", "--out", "/o", "--update"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, line(15, " 50", "0001_x.jpg  2.0 KB  local") +
                       line(30, "100", "0001_x.jpg  2.0 KB  local") +
                       "\nexported 2 photos to /o (0 already current)\n");
  o = run(
      {"export", "--update", "--album-id", "A1", "--out", "/o", "--originals"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            line(15, " 50", "IMG_1.HEIC  1.0 MB  cloud") +
                line(30, "100", "IMG_1.HEIC  1.0 MB  cloud") +
                "\nexported 2 original files to /o (0 already current)\n");
  // The answers with flags are still scripted, so this shows that the plain export is chosen by
  // the absence of --update.
  o = run({"export", "--album-id", "A1", "--out", "/o"});
  EXPECT_EQ(o.err, line(15, " 50", "0000_x.jpg  1.2 KB  local") +
                       line(30, "100", "0000_x.jpg  1.2 KB  local") +
                       "\nexported 2 photos to /o\n");
}

TEST_F(StubTest, BackupAll) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/lumaroll_stub_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // This directory does not exist yet; the command has to create it along with the album
  // directories.
  const std::string out = std::string(tmpl) + "/out";
  photos_test_set_tree(
      R"({"collections":[{"id":"F","name":"Travel","kind":"folder",)"
      R"("children":[{"id":"A1","name":"Trip","kind":"album"}]},)"
      R"({"id":"A2","name":"Home/Work","kind":"album","children":[]}]})");
  Outcome o = run({"backup-all", "--out", out});
  EXPECT_EQ(o.status, 0);
  // The folder level runs 1/2 and 2/2. Back at the top, its 2 of 2 are carried over and the second
  // album raises the total to 4, so the next export is 3/4: 75%, and 22.5 cells cut to 22.
  EXPECT_EQ(
      o.err,
      line(15, " 50", out + "/Travel/Trip/0000_x.jpg  1.2 KB  local") +
          line(30, "100", out + "/Travel/Trip/0000_x.jpg  1.2 KB  local") +
          // The top level counts the folder's figures in.
          line(22, " 75", out + "/Home_Work/0000_x.jpg  1.2 KB  local") +
          line(30, "100", out + "/Home_Work/0000_x.jpg  1.2 KB  local") +
          "\nexported 4 preview files across 2 albums to " + out + "\n");
  EXPECT_TRUE(fs::is_directory(out + "/Travel/Trip"));
  EXPECT_TRUE(fs::is_directory(out + "/Home_Work"));
  // With an error code, remove_all reports a failed cleanup there instead of throwing out of the
  // test.
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// A tree of 3000 nested folders, with the album "Mid" beside the folder at
// depth 1200: tree prints every level and backup-all walks every level,
// writing the one album (a deeper one would pass the file system's path
// limit).
TEST_F(StubTest, TreesOfAnyDepth) {
  constexpr int kDepth = 3000, kAlbumAt = 1200;
  std::string doc = R"({"collections":[)";
  for (int i = 0; i < kDepth; ++i) {
    // Each pass leaves an object and its children array open; the loop after this one closes all
    // 3000.
    doc += R"({"id":"F","name":"F","kind":"folder","children":[)";
    if (i == kAlbumAt - 1) doc += R"({"id":"A1","name":"Mid","kind":"album"})";
    // The album comes first in its folder's children, so a comma is due only when another folder
    // follows it.
    if (i == kAlbumAt - 1 && i + 1 < kDepth) doc += ",";
  }
  for (int i = 0; i < kDepth; ++i) doc += "]}";
  doc += "]}";
  photos_test_set_tree(doc.c_str());

  Outcome o = run({"tree"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::string want;
  for (int i = 0; i < kDepth; ++i) {
    want += std::string(2 * i, ' ') + "F\n";
    // Being the first child, "Mid" is printed before the next folder and at that folder's
    // indentation, 2400 spaces.
    if (i == kAlbumAt - 1) want += std::string(2 * kAlbumAt, ' ') + "Mid\n";
  }
  // EXPECT_TRUE keeps a mismatch from printing both texts, about nine million characters each. The
  // line count, 3001 when right, is shown instead.
  EXPECT_TRUE(o.out == want)
      << "lines: " << std::count(o.out.begin(), o.out.end(), '\n');

  char tmpl[] = "/tmp/lumaroll_stub_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // 1200 levels add 2400 characters to the path; an album at the bottom would need 6000.
  for (int i = 0; i < kAlbumAt; ++i) dir += "/F";
  o = run({"backup-all", "--out", tmpl});
  EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
  EXPECT_EQ(o.err, line(15, " 50", dir + "/Mid/0000_x.jpg  1.2 KB  local") +
                       line(30, "100", dir + "/Mid/0000_x.jpg  1.2 KB  local") +
                       "\nexported 2 preview files across 1 albums to " + tmpl +
                       "\n");
  EXPECT_TRUE(fs::is_directory(dir + "/Mid"));
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// --library reaches the bridge before access is asked for, for every command
// that reads the library; a refusal is told with the bridge's cause.
TEST_F(StubTest, LibraryFlagChoosesTheLibraryAndRefusalsTellTheCause) {
  for (const char* command :
       {"albums", "tree", "photos", "export", "backup-all"}) {
    // Each command gets its own path, so one left over from the previous pass cannot satisfy the
    // check. The outcome is ignored, as only the path that reached the bridge matters here.
    Outcome r = run({command, "--library", std::string("/lib/") + command,
                     "--album-id", "A1", "--out", "/nonexistent"});
    EXPECT_EQ(std::string(photos_test_library_path()),
              std::string("/lib/") + command);
    (void)r;
  }
  EXPECT_EQ(run({"albums", "--library"}).err,
            "error: --library requires a path\n");
  photos_test_set_library_rc(-1);
  Outcome refused = run({"tree", "--library", "/x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: --library needs the path of a directory, got \"/x\"\n");
  // SetUp does not reset this result, nor the access problem text below, so the test restores both
  // itself.
  photos_test_set_library_rc(0);

  photos_test_set_access(-1);
  photos_test_set_access_problem("photos access denied: /x: gone");
  Outcome denied = run({"albums"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "error: photos access denied: /x: gone\n");
  photos_test_set_access_problem(nullptr);
  // With no cause scripted, the same denial falls back to the fixed text.
  EXPECT_EQ(run({"albums"}).err,
            "error: " + photos::errAccessDenied.message() + "\n");
  photos_test_set_access(0);
}

}  // namespace
}  // namespace lumaroll
