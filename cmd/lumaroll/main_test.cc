// Tests of the command layer over a scripted in-memory Bridge that records
// every call: dispatch, the listings, export with its progress line, and the
// backup walk.
#include "cmd/lumaroll/main.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cmd/lumaroll/progress_line.h"
#include "gtest/gtest.h"

namespace lumaroll {
namespace {

namespace fs = std::filesystem;
using photos::Album;
using photos::Asset;
using photos::AssetsResponse;
using photos::CollectionNode;
using photos::Error;
using photos::ExportResult;
using photos::Result;
using Calls = std::vector<std::string>;

// The tests hand this text in through `accessError` and expect it back word for word between
// "error: " and a line feed, so what they prove is that the command layer passes a bridge's
// message on unchanged.
const char kAccessDenied[] =
    "photos access denied: grant read permission on the library folder or "
    "choose another folder with LUMAROLL_LIBRARY";

// A Bridge answering from scripted values. Every call is recorded as one
// text, e.g. "ExportPreview x1 /o 800 0".
class FakeBridge : public photos::Bridge {
 public:
  // A default-constructed Error means success, so a test that leaves this field alone gets access
  // granted. Setting it makes `RequestAccess` fail, after which no further call may be recorded.
  Error accessError;
  Result<std::vector<Album>> albums;
  // Albums by identifier; any other identifier fails with "album not found".
  std::map<std::string, Result<AssetsResponse>> assets;
  // Left alone, this answers as a successful listing without nodes; the empty-library backup test
  // relies on that.
  Result<std::vector<CollectionNode>> tree;
  // Export answers by asset identifier; any other asset succeeds with
  // "<id>.jpg", 2048 bytes, "local".
  std::map<std::string, Result<ExportResult>> exports;
  // Called inside every single export, with the number of exports so far
  // (this one included).
  std::function<void(int)> onExport;
  // The record grows over every run on the same bridge. A test that runs several commands must
  // clear it before comparing the whole list, or look at the last entry only.
  Calls calls;

  // The bulk methods record themselves and export nothing. The commands are expected to go asset
  // by asset through the single exports, so a bulk call would show up as an unexpected entry
  // wherever a whole call list is compared.
  Result<int64_t> BackupAll(const std::string& dir, int64_t size,
                            bool originals) override {
    calls.push_back("BackupAll " + dir + " " + std::to_string(size) + " " +
                    (originals ? "1" : "0"));
    return {0, Error()};
  }
  void Cancel() override { calls.push_back("Cancel"); }
  Result<int64_t> ExportAlbumOriginals(const std::string& id,
                                       const std::string& dir) override {
    calls.push_back("ExportAlbumOriginals " + id + " " + dir);
    return {0, Error()};
  }
  Result<int64_t> ExportAlbumPreviews(const std::string& id,
                                      const std::string& dir,
                                      int64_t size) override {
    calls.push_back("ExportAlbumPreviews " + id + " " + dir + " " +
                    std::to_string(size));
    return {0, Error()};
  }
  Result<ExportResult> ExportOriginal(const std::string& id,
                                      const std::string& dir,
                                      int64_t index) override {
    calls.push_back("ExportOriginal " + id + " " + dir + " " +
                    std::to_string(index));
    return exportAnswer(id);
  }
  Result<ExportResult> ExportPreview(const std::string& id,
                                     const std::string& dir, int64_t size,
                                     int64_t index) override {
    calls.push_back("ExportPreview " + id + " " + dir + " " +
                    std::to_string(size) + " " + std::to_string(index));
    return exportAnswer(id);
  }
  // The exports with options record their plain call and the options.
  Result<ExportResult> ExportOriginalWithOptions(
      const std::string& id, const std::string& dir, int64_t index,
      const photos::ExportOptions& options) override {
    // No separator is added before the options because `optionsText` starts each word with its own
    // blank: index 1 with Update and IndexedName set gives "ExportOriginal a2 /o 1 update
    // indexed". An entry without any option words can therefore only come from the plain method.
    calls.push_back("ExportOriginal " + id + " " + dir + " " +
                    std::to_string(index) + optionsText(options));
    return exportAnswer(id);
  }
  Result<ExportResult> ExportPreviewWithOptions(
      const std::string& id, const std::string& dir, int64_t size,
      int64_t index, const photos::ExportOptions& options) override {
    calls.push_back("ExportPreview " + id + " " + dir + " " +
                    std::to_string(size) + " " + std::to_string(index) +
                    optionsText(options));
    return exportAnswer(id);
  }
  Result<std::vector<Album>> ListAlbums() override {
    calls.push_back("ListAlbums");
    return albums;
  }
  Result<AssetsResponse> ListAssets(const std::string& id) override {
    calls.push_back("ListAssets " + id);
    // An unscripted identifier fails just as an unknown album does. Resolution by title depends on
    // this: "Trip" has to fail here as an identifier before the titles are tried.
    auto it = assets.find(id);
    if (it == assets.end()) {
      return Result<AssetsResponse>::Fail(Error::New("album not found"));
    }
    return it->second;
  }
  Result<std::vector<CollectionNode>> ListTree() override {
    calls.push_back("ListTree");
    return tree;
  }
  Result<void> RequestAccess() override {
    calls.push_back("RequestAccess");
    return {accessError};
  }

 private:
  // The words come in this fixed order, whatever the order of the flags on the command line:
  // "--sidecar --update" is recorded as " update sidecar". With no option set the text is "
  // no-options", which keeps a needless call of an options method distinguishable from the plain
  // one.
  static std::string optionsText(const photos::ExportOptions& options) {
    std::string text;
    if (options.Update) text += " update";
    if (options.IndexedName) text += " indexed";
    if (options.KeepLocation) text += " keep-location";
    if (options.Sidecar) text += " sidecar";
    return text.empty() ? " no-options" : text;
  }
  // The count goes up before the hook runs, so the hook sees 1 during the first export, and the
  // answer is picked afterwards. An interrupt raised in the hook thus arrives while that export is
  // still under way, and its result must still be counted. The count carries over to later runs on
  // the same bridge.
  Result<ExportResult> exportAnswer(const std::string& id) {
    ++exportCount_;
    if (onExport) onExport(exportCount_);
    auto it = exports.find(id);
    if (it != exports.end()) return it->second;
    // The 2048 bytes are what the progress lines of the tests show as "2.0 KB", and "local" is
    // their last column. A change here has to be followed in nearly every expected line.
    return {{id + ".jpg", 2048, "local", ""}, Error()};
  }
  int exportCount_ = 0;
};

// A stream buffer that keeps what was written, cut into the pieces between
// flushes; `pending` is what was written after the last flush.
class FlushLog : public std::streambuf {
 public:
  std::vector<std::string> flushed;
  std::string pending;

 protected:
  // The buffer never sets up a put area, so each single character written to the stream lands
  // here, while strings arrive in `xsputn`. Both append to `pending`, which keeps the two ways of
  // writing in order. Called with eof there is nothing to store, and `not_eof` still reports
  // success.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // A flush with nothing written since the last one adds no piece, so redundant flushes do not
  // disturb the tests that compare pieces. Returning 0 tells the stream that the flush succeeded.
  int sync() override {
    if (!pending.empty()) flushed.push_back(pending);
    pending.clear();
    return 0;
  }
};

// What one run left behind: `out` and `err` are the pieces joined, for tests that care about the
// text alone, and the piece lists show where the flushes fell.
struct Outcome {
  int status;
  std::string out, err;
  // The output cut into flushed pieces; nothing may stay unflushed.
  std::vector<std::string> outPieces, errPieces;
};

// `args` starts with the command word; there is no program name in front. Because the check for
// unflushed text sits here, every test that goes through this helper also proves that the command
// flushed both streams before returning.
Outcome runArgs(FakeBridge& bridge, const std::vector<std::string>& args) {
  FlushLog outLog, errLog;
  std::ostream out(&outLog), err(&errLog);
  Outcome o;
  o.status = run(args, out, err, bridge);
  EXPECT_EQ(outLog.pending, "") << "stdout left unflushed";
  EXPECT_EQ(errLog.pending, "") << "stderr left unflushed";
  for (const std::string& p : outLog.flushed) o.out += p;
  for (const std::string& p : errLog.flushed) o.err += p;
  o.outPieces = outLog.flushed;
  o.errPieces = errLog.flushed;
  return o;
}

// Taking the text from `usage` itself lets the dispatch cases check where the usage goes without
// repeating it; its bytes are pinned down by the usage test alone.
std::string usageText() {
  std::ostringstream s;
  usage(s);
  return s.str();
}

// A progress line with `filled` bar characters and the percentage `pct`;
// `rest` is the file name, size text and cloud text joined by two spaces.
std::string line(int filled, const char* pct, const std::string& rest) {
  // `filled` must lie between 0 and 30, since a larger value would turn the second count into a
  // huge unsigned number and the string constructor would throw. `pct` has to come padded to three
  // characters, as in " 33" or "100". The line starts with a carriage return and has no line feed,
  // so each one overwrites the last.
  return "\r[" + std::string(filled, '=') + std::string(30 - filled, ' ') +
         "] " + pct + "%  " + rest;
}

// Each asset is named "<id>.HEIC" while the bridge answers exports with "<id>.jpg". This is why
// failure lines in the expected texts say x2.HEIC and progress lines x1.jpg. `total` is given
// apart from the list so that the two can disagree.
Result<AssetsResponse> assetsOf(std::vector<std::string> ids, int64_t total) {
  AssetsResponse r;
  for (const std::string& id : ids) r.Assets.push_back({id, id + ".HEIC"});
  r.Total = total;
  return {r, Error()};
}

// With the default record the name, size text and cloud text are all empty, and the progress line
// ends in the four blanks of its two separators; hence the "    " in many expected lines. The run
// is expected to go on after such a failure, unlike after `outputFailure`.
Result<ExportResult> failedExport(ExportResult record = {}) {
  return {record, Error::New("write failed")};
}

// The interrupt flag is shared by the whole process and `run` does not clear it. Resetting it on
// both sides of each test keeps an interrupt raised in one from cutting short the exports of the
// next.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { setInterrupted(false); }
  void TearDown() override { setInterrupted(false); }
};

// ---------------------------------------------------------------- dispatch

TEST_F(CommandTest, UsageTextByteForByte) {
  // On macOS the first line names the Photos application and the command
  // rows keep their historical alignment; elsewhere they name the library
  // folder and every description starts in one column.
  const char* const kLines[] = {
#ifdef __APPLE__
      "lumaroll \xE2\x80\x94 export optimized images from Apple Photos",
#else
      "lumaroll \xE2\x80\x94 export optimized images from a photo library "
      "folder",
#endif
      "",
      "Usage:",
      "  lumaroll albums",
      "  lumaroll photos --album-id <id>",
      "  lumaroll tree",
      "  lumaroll backup-all --out <dir> [--size <px>] [--originals]",
      "  lumaroll export --album-id <id> --out <dir> [--size <px>] "
      "[--originals]",
      "  lumaroll version",
      "",
      "Commands:",
#ifdef __APPLE__
      "  albums    List user-created albums",
      "  photos    List photo assets in an album",
      "  tree      Show folder and album hierarchy",
      "  backup-all Export all albums into the Photos folder tree",
      "  export    Export optimized JPEG previews or original files",
      "  version   Print the version (also --version)",
#else
      "  albums      List user-created albums",
      "  photos      List photo assets in an album",
      "  tree        Show folder and album hierarchy",
      "  backup-all  Export all albums into a copy of the library's folder "
      "tree",
      "  export      Export optimized JPEG previews or original files",
      "  version     Print the version (also --version)",
#endif
      "",
      "Flags:",
      "  --album-id <id>   Album local identifier or title (required for "
      "photos/export)",
      "  --out <dir>       Output directory (required for export/backup-all)",
      "  --size <px>       Target longest-side in pixels (default: 1024, "
      "preview export only)",
      "  --originals       Export original files instead of JPEG previews",
      "  --update          Write only outputs not already current; never "
      "delete",
      "  --keep-location   Keep the photos' place (GPS) in the previews' "
      "metadata",
      "  --sidecar         With --originals: an XMP sidecar of the library's",
      "                    metadata beside each file (NAME.xmp appended)",
      "  --library <path>  The library to read (every command): a folder, a",
      "                    .photoslibrary bundle or a device's Media folder",
      "",
      "--update: a preview is current when it has the photo's modification "
      "time and",
      "the pixel size of --size, an original when it has the source's size "
      "and",
      "modification time; a stale output is replaced under its own name.",
#ifndef __APPLE__
      "",
      "Environment:",
      "  LUMAROLL_LIBRARY  The library, as --library names it",
      "  LUMAROLL_JOBS     Photos rendered at once, 1 to 256 (default: the "
      "CPUs)",
#endif
  };
  std::string want;
  // Each entry gets its own line feed, so an empty string stands for a blank line and the text
  // must end with exactly one line feed.
  for (const char* l : kLines) want += std::string(l) + "\n";
  EXPECT_EQ(usageText(), want);
}

// The first argument alone picks the command and must match exactly: "Help" and "-help" are
// unknown words, while "help", "-h" and "--help" are known. The usage goes to standard error in
// both cases, so only the status tells a request for help (0) from a mistake (1).
TEST_F(CommandTest, Dispatch) {
  const std::string u = usageText();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    Calls calls;
  };
  const Case cases[] = {
      {{}, 1, "", u, {}},
      {{"help"}, 0, "", u, {}},
      {{"-h"}, 0, "", u, {}},
      {{"--help"}, 0, "", u, {}},
      {{"Help"}, 1, "", "unknown command: Help\n" + u, {}},
      {{"-help"}, 1, "", "unknown command: -help\n" + u, {}},
      {{"foo", "albums"}, 1, "", "unknown command: foo\n" + u, {}},
      {{""}, 1, "", "unknown command: \n" + u, {}},
      {{"--out", "/o", "export"}, 1, "", "unknown command: --out\n" + u, {}},
      // Words after the command word are the command's, help words too.
      {{"albums", "extra", "--help"},
       0,
       "A1\tTrip\n",
       "",
       {"RequestAccess", "ListAlbums"}},
      {{"tree", "help"}, 0, "Root\n", "", {"RequestAccess", "ListTree"}},
      // The version goes to standard output and needs no library access.
      {{"version"}, 0, "lumaroll " LUMAROLL_VERSION "\n", "", {}},
      {{"--version", "albums"}, 0, "lumaroll " LUMAROLL_VERSION "\n", "", {}},
      {{"-version"}, 1, "", "unknown command: -version\n" + u, {}},
      {{"albums", "--version"},
       0,
       "A1\tTrip\n",
       "",
       {"RequestAccess", "ListAlbums"}},
  };
  for (const Case& c : cases) {
    FakeBridge b;
    // One album and one node are enough to show in the output which listing ran: "A1\tTrip" comes
    // from albums, "Root" from tree.
    b.albums = {{{"A1", "Trip"}}, Error()};
    b.tree = {{{"", "Root", "album", {}}}, Error()};
    Outcome o = runArgs(b, c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.status, c.status) << name;
    EXPECT_EQ(o.out, c.out) << name;
    EXPECT_EQ(o.err, c.err) << name;
    EXPECT_EQ(b.calls, c.calls) << name;
  }
}

// Each command is given the arguments it requires, because a missing one is reported before access
// is asked for. The bad size of backup-all shows the opposite order: it is checked after access,
// so the refusal is the only error printed.
TEST_F(CommandTest, AccessRefusedStopsEveryCommandAfterOneCall) {
  const std::vector<std::vector<std::string>> commands = {
      {"albums"},
      {"photos", "--album-id", "A1"},
      {"tree"},
      {"export", "--album-id", "A1", "--out", "/o"},
      {"backup-all", "--out", "/o", "--size", "abc"},
  };
  for (const auto& args : commands) {
    FakeBridge b;
    b.accessError = Error::New(kAccessDenied);
    Outcome o = runArgs(b, args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    EXPECT_EQ(o.err, std::string("error: ") + kAccessDenied + "\n") << args[0];
    EXPECT_EQ(b.calls, Calls{"RequestAccess"}) << args[0];
  }
}

// ---------------------------------------------------------------- listings

TEST_F(CommandTest, Albums) {
  struct Case {
    const char* name;
    Result<std::vector<Album>> albums;
    int status;
    std::string out, err;
  };
  // Titles and identifiers are printed raw. The album "A\t3" with the title "two\nlines" gives an
  // extra tab and takes up two output lines, and an album with both fields empty still prints its
  // separating tab. An empty library succeeds with no output at all.
  const Case cases[] = {
      {"fields unchanged, in order",
       {{{"A1", "Trip"}, {"", ""}, {"A\t3", "two\nlines"}}, Error()},
       0,
       "A1\tTrip\n\t\nA\t3\ttwo\nlines\n",
       ""},
      {"no albums", {{}, Error()}, 0, "", ""},
      {"listing fails",
       Result<std::vector<Album>>::Fail(Error::New("bridge returned nil")), 1,
       "", "error: bridge returned nil\n"},
  };
  for (const Case& c : cases) {
    FakeBridge b;
    b.albums = c.albums;
    Outcome o = runArgs(b, {"albums"});
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(b.calls, (Calls{"RequestAccess", "ListAlbums"})) << c.name;
  }
}

// Two albums must give two pieces, so whoever reads the output through a pipe gets each line as
// soon as it is written.
TEST_F(CommandTest, AlbumsFlushesEveryLine) {
  FakeBridge b;
  b.albums = {{{"A1", "Trip"}, {"A2", "Home"}}, Error()};
  Outcome o = runArgs(b, {"albums"});
  EXPECT_EQ(o.outPieces,
            (std::vector<std::string>{"A1\tTrip\n", "A2\tHome\n"}));
}

// The library of the photos and export tests.
void scriptLibrary(FakeBridge& b) {
  // The titles are chosen to collide. Two albums are called "Trip", which tests that the first one
  // wins, and A3 has the title "A1", which is also the identifier of another album and so tests
  // that identifiers go before titles.
  b.albums = {{{"A1", "Trip"},
               {"A2", "Trip"},
               {"A3", "A1"},
               {"B", "Broken"},
               {"E", "Empty"}},
              Error()};
  AssetsResponse a1{{{"x1", "IMG_1.HEIC", true}, {"x2", "IMG\t2.JPG", false}},
                    2};
  b.assets["A1"] = {a1, Error()};
  b.assets["A2"] = {{{{"y1", "Y.JPG", false}}, 1}, Error()};
  b.assets["A3"] = {{{{"z1", "Z.JPG", true}}, 1}, Error()};
  b.assets["B"] = Result<AssetsResponse>::Fail(Error::New("disk gone"));
  b.assets["E"] = {{{}, 0}, Error()};
  // This identifier looks like a flag and has no entry among the albums, so it can be reached as
  // an identifier only. It serves the cases where the word after --album-id is itself "--out".
  b.assets["--out"] = {{{{"o1", "O.JPG", false}}, 1}, Error()};
}

// A value is first tried as an identifier by listing its assets, and only if that fails are the
// titles searched; the listing for the output follows. "A1" therefore lists A1 twice, while "Trip"
// gives ListAssets Trip, ListAlbums, ListAssets A1. Of repeated flags the first counts, and the
// form --album-id=A1 is not recognised.
TEST_F(CommandTest, Photos) {
  // The third column comes from the asset's last field, true giving "cloud" and false "local". The
  // tab inside the second name is printed as it is, so that line has four tab-separated parts.
  const std::string kA1 = "x1\tIMG_1.HEIC\tcloud\nx2\tIMG\t2.JPG\tlocal\n";
  const char kRequired[] = "error: --album-id is required\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    Calls calls;
  };
  const Case cases[] = {
      // No usable value: no bridge call at all.
      {{}, 1, "", kRequired, {}},
      {{"--album-id"}, 1, "", kRequired, {}},
      {{"--album-id", ""}, 1, "", kRequired, {}},
      {{"--album-id=A1"}, 1, "", kRequired, {}},
      {{"--out", "--album-id"}, 1, "", kRequired, {}},
      // An identifier (here also the title of album A3) is taken as such:
      // listed by the resolution and again for the output.
      {{"--album-id", "A1"},
       0,
       kA1,
       "",
       {"RequestAccess", "ListAssets A1", "ListAssets A1"}},
      {{"x", "--album-id", "A1", "--album-id", "A2"},
       0,
       kA1,
       "",
       {"RequestAccess", "ListAssets A1", "ListAssets A1"}},
      // A value that looks like a flag is still the value.
      {{"--album-id", "--out"},
       0,
       "o1\tO.JPG\tlocal\n",
       "",
       {"RequestAccess", "ListAssets --out", "ListAssets --out"}},
      // A title: the first album of that title wins.
      {{"--album-id", "Trip"},
       0,
       kA1,
       "",
       {"RequestAccess", "ListAssets Trip", "ListAlbums", "ListAssets A1"}},
      // Titles match byte for byte.
      {{"--album-id", "trip"},
       1,
       "",
       "error: album not found\n",
       {"RequestAccess", "ListAssets trip", "ListAlbums"}},
      {{"--album-id", "Trip "},
       1,
       "",
       "error: album not found\n",
       {"RequestAccess", "ListAssets Trip ", "ListAlbums"}},
      {{"--album-id", "Empty"},
       0,
       "",
       "",
       {"RequestAccess", "ListAssets Empty", "ListAlbums", "ListAssets E"}},
      {{"--album-id", "Broken"},
       1,
       "",
       "error: disk gone\n",
       {"RequestAccess", "ListAssets Broken", "ListAlbums", "ListAssets B"}},
  };
  for (const Case& c : cases) {
    FakeBridge b;
    scriptLibrary(b);
    std::vector<std::string> args = {"photos"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = runArgs(b, args);
    std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << name;
    EXPECT_EQ(o.out, c.out) << name;
    EXPECT_EQ(o.err, c.err) << name;
    EXPECT_EQ(b.calls, c.calls) << name;
  }
}

// Two errors occur here, one from the identifier lookup and one from the album listing, and the
// first is the one reported: "albums gone" must not appear. The value handed in comes back beside
// the error.
TEST_F(CommandTest, ResolutionReportsTheIdentifierErrorWhenAlbumsFail) {
  FakeBridge b;
  b.albums = Result<std::vector<Album>>::Fail(Error::New("albums gone"));
  Result<std::string> r = resolveAlbumID(b, "Trip");
  EXPECT_EQ(r.value, "Trip");
  EXPECT_EQ(r.error.message(), "album not found");
  Outcome o = runArgs(b, {"photos", "--album-id", "Trip"});
  EXPECT_EQ(o.err, "error: album not found\n");
  EXPECT_EQ(o.status, 1);
}

// Each level indents by two blanks and the identifiers are not printed. The album without a title,
// two levels down, still gets its line, made of four blanks. Five nodes give five flushed pieces.
TEST_F(CommandTest, Tree) {
  FakeBridge b;
  b.tree = {{{"F1",
              "Travel",
              "folder",
              {{"A1", "Trip", "album", {}},
               {"F2", "Inner", "folder", {{"A2", "", "album", {}}}}}},
             {"A3", "Solo\tAlbum", "album", {}}},
            Error()};
  Outcome o = runArgs(b, {"tree"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Travel\n  Trip\n  Inner\n    \nSolo\tAlbum\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.outPieces.size(), 5u);

  // The same bridge is scripted anew for the two remaining outcomes: a tree without nodes is a
  // success with no output, a failed listing is an error with status 1.
  b.tree = {{}, Error()};
  o = runArgs(b, {"tree"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");

  b.tree = Result<std::vector<CollectionNode>>::Fail(Error::New("no tree"));
  o = runArgs(b, {"tree"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: no tree\n");
}

// The depth is passed in by the caller, so a node printed on its own at depth 2 gets four blanks;
// the empty identifier makes no difference.
TEST_F(CommandTest, PrintNodeIndentsTwoSpacesPerLevel) {
  std::ostringstream s;
  printNode(s, {"", "Deep", "album", {}}, 2);
  EXPECT_EQ(s.str(), "    Deep\n");
}

// Standard output that takes nothing, as on a full disk.
class RefusingBuf : public std::streambuf {
 protected:
  // Both ways of writing have to refuse, or a listing that used the other one would seem to
  // succeed. `sync` keeps its default, which reports success, so the loss shows up in the writing
  // and not in the flush; an empty listing therefore stays clean.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// `run` is called directly since `runArgs` brings its own output buffer. The commands succeed up
// to the printing, so status 1 can come only from the refused output, and the error still gets out
// through the separate error stream.
TEST_F(CommandTest, ListingThatStandardOutputRefusesFails) {
  const std::vector<std::vector<std::string>> listings = {
      {"albums"}, {"photos", "--album-id", "A1"}, {"tree"}, {"version"}};
  for (const std::vector<std::string>& args : listings) {
    SCOPED_TRACE(args[0]);
    FakeBridge b;
    scriptLibrary(b);
    b.tree = {{{"", "Root", "album", {}}}, Error()};
    RefusingBuf refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    EXPECT_EQ(run(args, out, err, b), 1);
    EXPECT_EQ(err.str(), "error: cannot write to standard output\n");
  }
  // Nothing to list: nothing lost.
  FakeBridge b;
  // An empty listing writes nothing, so the refusing buffer is never asked and the run must end
  // with 0.
  b.albums = {{}, Error()};
  RefusingBuf refusing;
  std::ostream out(&refusing);
  std::ostringstream err;
  const std::vector<std::string> args = {"albums"};
  EXPECT_EQ(run(args, out, err, b), 0);
  EXPECT_EQ(err.str(), "");
}

// ------------------------------------------------------------------ export

TEST_F(CommandTest, ProgressBar) {
  struct Case {
    int64_t current, total, size;
    std::string want;
  };
  // The bar is drawn from the whole percentage and not from the fraction: 1 of 3 is 33 percent,
  // and 33 * 30 / 100 cuts down to 9 characters, where a third of 30 would be 10. In the same way
  // 3 percent gives 0 characters and 4 percent gives 1. A total of zero or below shows 0 percent,
  // and a size of 0 leaves its field empty between the separators.
  const Case cases[] = {
      {1, 3, 1280,
       "\r[=========                     ]  33%  f.jpg  1.2 KB  local"},
      {2, 3, 1280,
       "\r[===================           ]  66%  f.jpg  1.2 KB  local"},
      {3, 3, 1280,
       "\r[==============================] 100%  f.jpg  1.2 KB  local"},
      {3, 100, 0, "\r[                              ]   3%  f.jpg    local"},
      {4, 100, 0, "\r[=                             ]   4%  f.jpg    local"},
      {1, 0, 0, "\r[                              ]   0%  f.jpg    local"},
      {1, -4, 0, "\r[                              ]   0%  f.jpg    local"},
      // More than the total: the bar stays 30 wide.
      {5, 2, 0, "\r[==============================] 250%  f.jpg    local"},
  };
  for (const Case& c : cases) {
    std::ostringstream s;
    progressBar(s, c.current, c.total, "f.jpg", c.size, "local");
    EXPECT_EQ(s.str(), c.want) << c.current << "/" << c.total;
  }
  // Empty fields keep their separators.
  std::ostringstream s;
  progressBar(s, 1, 2, "", 0, "");
  EXPECT_EQ(s.str(), line(15, " 50", "    "));
  // Extreme figures draw without overflow.
  std::ostringstream big;
  progressBar(big, std::numeric_limits<int64_t>::max(), 1, "", 0, "");
  // The carriage return and bracket, 30 bar characters, and the closing bracket with its blank
  // make 34 characters. The check stops there, in front of the percentage, whose digits for such a
  // figure are left open.
  EXPECT_EQ(big.str().substr(0, 34), "\r[" + std::string(30, '=') + "] ");
}

// On a terminal: the line as it is when it fits, else the file name cut in
// its middle, else the whole text cut; the rest of the line cleared.
TEST_F(CommandTest, ProgressLineFitsATerminal) {
  const std::string head = "[===] 10%  ";      // 11 columns
  const std::string tail = "  2.0 KB  local";  // 15 columns
  struct Case {
    std::string name;
    int columns;
    std::string want;
  };
  // One column always stays free, so the 33 columns of the second case need a width of 34. At that
  // width a long name has 33 - 11 - 15 = 7 columns: three characters, the ellipsis, three
  // characters. At 35 it has 8, and the odd one goes to the front. Columns are counted in
  // characters, not bytes, as the accented name shows. With only 2 columns left, at width 29, the
  // name is dropped altogether.
  const Case cases[] = {
      {"abc.jpg", 80, head + "abc.jpg" + tail},
      {"abc.jpg", 34, head + "abc.jpg" + tail},  // 33 columns: just fits
      {"abcdefghij.jpg", 34, head + "abc\u2026jpg" + tail},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 35,
       head + "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9" + tail},
      {"abcdefghij.jpg", 29, "[===] 10%    2.0 KB  local"},
      {"abcdefghij.jpg", 20, "[===] 10%    2.0 KB"},
      {"x", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.columns));
    // The escape sequence erases to the end of the line; without it the tail of a longer earlier
    // line would stay visible after a shorter one.
    EXPECT_EQ(fitProgressLine(head, c.name, tail, c.columns),
              "\r" + c.want + "\x1b[K");
  }
}

TEST_F(CommandTest, FormatSize) {
  struct Case {
    int64_t bytes;
    std::string want;
  };
  // Zero and negative sizes give an empty text, yet a single byte gives "0.0 KB". The unit changes
  // at exactly 1048576 bytes, chosen before rounding, so one byte less reads "1024.0 KB". There is
  // no unit above MB: 5 << 30 bytes are "5120.0 MB". Exact halves go to the even digit, so 1.25
  // becomes 1.2 and 1.75 becomes 1.8.
  const Case cases[] = {
      {std::numeric_limits<int64_t>::min(), ""},
      {-1, ""},
      {0, ""},
      {1, "0.0 KB"},
      {256, "0.2 KB"},  // 0.25: the exact half goes to the even digit
      {500, "0.5 KB"},
      {768, "0.8 KB"},  // 0.75
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25
      {1331, "1.3 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},  // 1.25
      {1835008, "1.8 MB"},  // 1.75
      {int64_t{5} << 30, "5120.0 MB"},
      {std::numeric_limits<int64_t>::max(), "8796093022208.0 MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatSize(c.bytes), c.want) << c.bytes;
  }
}

// Three assets x1..x3 in album A1 (total 3), unless a case scripts more.
struct ExportCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::optional<Calls> calls;  // checked when given
  std::map<std::string, Result<ExportResult>> exports = {};
  // Unset means the usual three assets. An album that is really empty has to be scripted as a
  // result with an empty list, which is not the same as leaving this out.
  std::optional<Result<AssetsResponse>> assets = std::nullopt;
};

// Every case gets a fresh bridge, so calls and export counts do not leak between cases. Standard
// output must stay empty throughout, because export writes its progress and its closing line to
// standard error.
void runExportCases(const std::vector<ExportCase>& cases) {
  for (const ExportCase& c : cases) {
    FakeBridge b;
    scriptLibrary(b);
    b.assets["A1"] = c.assets ? *c.assets : assetsOf({"x1", "x2", "x3"}, 3);
    b.exports = c.exports;
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = runArgs(b, args);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    if (c.calls) {
      EXPECT_EQ(b.calls, *c.calls) << c.name;
    }
  }
}

const char kAlbumRequired[] = "error: --album-id is required\n";
const char kOutRequired[] = "error: --out is required\n";

TEST_F(CommandTest, ExportFlags) {
  const Calls auth = {"RequestAccess", "ListAssets A1"};
  // The argument is the value as the message shows it, surrounding quotes and escapes included.
  // For a line feed, a quote, an 8 and a backslash the message must hold "\n\"8\\" in its escaped
  // form, which keeps the error on a single line.
  auto badSize = [](const char* quoted) {
    return std::string("error: --size must be a positive integer, got ") +
           quoted + "\n";
  };
  // The calls up to the first export, for a preview size.
  auto previews = [](const std::string& size) {
    return Calls{"RequestAccess",
                 "ListAssets A1",
                 "ListAssets A1",
                 "ExportPreview x1 /o " + size + " 0",
                 "ExportPreview x2 /o " + size + " 1",
                 "ExportPreview x3 /o " + size + " 2"};
  };
  // These are the lines for 1, 2 and 3 of 3: 33, 66 and 100 percent, with 9, 19 and 30 bar
  // characters.
  const std::string three = line(9, " 33", "x1.jpg  2.0 KB  local") +
                            line(19, " 66", "x2.jpg  2.0 KB  local") +
                            line(30, "100", "x3.jpg  2.0 KB  local");
  // The cases fix the order of the checks: --album-id, then --out, both before any bridge call;
  // then access, resolution of the album, the size, and last the listing to export. A bad size
  // thus ends after one ListAssets, and an unknown album beside a bad size is reported as the
  // album. Sizes may have leading blanks, a plus sign or trailing text, as in "800px", but must be
  // above zero and fit 64 bits.
  std::vector<ExportCase> cases = {
      {"no flags", {}, 1, kAlbumRequired, Calls{}},
      {"only --out", {"--out", "/o"}, 1, kAlbumRequired, Calls{}},
      {"only --album-id", {"--album-id", "A1"}, 1, kOutRequired, Calls{}},
      {"--out last", {"--album-id", "A1", "--out"}, 1, kOutRequired, Calls{}},
      {"--out empty",
       {"--album-id", "A1", "--out", ""},
       1,
       kOutRequired,
       Calls{}},
      {"flags in any order, default size",
       {"--out", "/o", "--album-id", "A1"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("1024")},
      {"--size last takes the default",
       {"--album-id", "A1", "--out", "/o", "--size"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("1024")},
      {"first --size wins",
       {"--album-id", "A1", "--out", "/o", "--size", "800", "--size", "9"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("800")},
      {"size with a blank",
       {"--album-id", "A1", "--out", "/o", "--size", " 800"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("800")},
      {"size with a sign",
       {"--album-id", "A1", "--out", "/o", "--size", "+800"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("800")},
      {"size with a suffix",
       {"--album-id", "A1", "--out", "/o", "--size", "800px"},
       0,
       three + "\nexported 3 photos to /o\n",
       previews("800")},
      // A bad size is reported after access and resolution.
      {"size 0",
       {"--album-id", "A1", "--out", "/o", "--size", "0"},
       1,
       badSize("\"0\""),
       auth},
      {"size -5",
       {"--album-id", "A1", "--out", "/o", "--size", "-5"},
       1,
       badSize("\"-5\""),
       auth},
      {"size abc",
       {"--album-id", "A1", "--out", "/o", "--size", "abc"},
       1,
       badSize("\"abc\""),
       auth},
      {"size empty",
       {"--album-id", "A1", "--out", "/o", "--size", ""},
       1,
       badSize("\"\""),
       auth},
      {"size after a line feed, quoted",
       {"--album-id", "A1", "--out", "/o", "--size", "\n\"8\\"},
       1,
       badSize(R"("\n\"8\\")"),
       auth},
      {"size too large",
       {"--album-id", "A1", "--out", "/o", "--size", "9223372036854775808"},
       1,
       badSize("\"9223372036854775808\""),
       auth},
      {"originals ignore the size",
       {"--size", "abc", "--album-id", "A1", "--originals", "--out", "/o"},
       0,
       three + "\nexported 3 original files to /o\n",
       Calls{"RequestAccess", "ListAssets A1", "ListAssets A1",
             "ExportOriginal x1 /o 0", "ExportOriginal x2 /o 1",
             "ExportOriginal x3 /o 2"}},
      {"--out as the value of --album-id",
       {"--album-id", "--out", "/o"},
       0,
       line(30, "100", "o1.jpg  2.0 KB  local") + "\nexported 1 photos to /o\n",
       Calls{"RequestAccess", "ListAssets --out", "ListAssets --out",
             "ExportPreview o1 /o 1024 0"}},
      {"unknown album",
       {"--album-id", "Nope", "--out", "/o", "--size", "abc"},
       1,
       "error: album not found\n",
       Calls{"RequestAccess", "ListAssets Nope", "ListAlbums"}},
      {"listing fails after resolution by title",
       {"--album-id", "Broken", "--out", "/o"},
       1,
       "error: disk gone\n",
       Calls{"RequestAccess", "ListAssets Broken", "ListAlbums",
             "ListAssets B"}},
  };
  runExportCases(cases);
}

// In an album export the position advances for failed photos too, so the line after a failure
// still moves on, from 66 to 100 percent. Some failures leave the status at 0 and add a count
// line; if every photo fails the status is 1 and no "exported" line appears. The percentage uses
// the reported total, not the list: 1 of 50 gives 2 percent and an empty bar.
TEST_F(CommandTest, ExportProgressAndClosing) {
  const std::vector<std::string> args = {"--album-id", "A1", "--out", "/o"};
  std::vector<ExportCase> cases = {
      {"empty album: no progress line",
       args,
       0,
       "\nexported 0 photos to /o\n",
       std::nullopt,
       {},
       Result<AssetsResponse>{{{}, 0}, Error()}},
      {"the second fails: counted apart, drawn with its record",
       args,
       0,
       line(9, " 33", "x1.jpg  2.0 KB  local") +
           line(19, " 66", "x2.jpg    cloud") +
           line(30, "100", "x3.jpg  2.0 KB  local") +
           "\nfailed: A1/x2.HEIC: write failed"
           "\nexported 2 photos to /o\n1 failed (named above)\n",
       std::nullopt,
       {{"x2", failedExport({"x2.jpg", 0, "cloud", "write failed"})}}},
      {"all fail",
       args,
       1,
       line(9, " 33", "    ") + line(19, " 66", "    ") +
           line(30, "100", "    ") +
           "\nfailed: A1/x1.HEIC: write failed"
           "\nfailed: A1/x2.HEIC: write failed"
           "\nfailed: A1/x3.HEIC: write failed"
           "\nerror: all exports failed\n",
       std::nullopt,
       {{"x1", failedExport()},
        {"x2", failedExport()},
        {"x3", failedExport()}}},
      {"total 0 beside a list",
       args,
       0,
       line(0, "  0", "x1.jpg  2.0 KB  local") +
           line(0, "  0", "x2.jpg  2.0 KB  local") +
           "\nexported 2 photos to /o\n",
       std::nullopt,
       {},
       assetsOf({"x1", "x2"}, 0)},
      {"a total larger than the list",
       args,
       0,
       line(0, "  2", "x1.jpg  1.0 MB  cloud") + "\nexported 1 photos to /o\n",
       std::nullopt,
       {{"x1", Result<ExportResult>{{"x1.jpg", 1048576, "cloud", ""}, {}}}},
       assetsOf({"x1"}, 50)},
  };
  runExportCases(cases);
}

// The message is the same "write failed" as in `failedExport`; the flag alone marks the output as
// broken, and it is the flag that ends the run. The command then prints the cause after "cannot
// write to" and the directory, and the message itself is not shown.
Result<ExportResult> outputFailure(const char* cause) {
  return {{}, Error::WithCause("write failed", cause, /*outputFailed=*/true)};
}

// Failures of single photos are named with their causes after the progress
// lines; a failure of the output ends the run at once with its cause, and
// with "all exports failed" last when nothing was exported.
TEST_F(CommandTest, ExportNamesFailuresAndStopsAtAFailedOutput) {
  const std::vector<std::string> args = {"--album-id", "A1", "--out", "/o"};
  // The flag is false here, so only this photo counts as failed and the run goes on. It is
  // reported as message and cause joined by a colon.
  const Error damaged =
      Error::WithCause("failed to render image", "not a readable image", false);
  // The progress line of the export that broke the output is still drawn before the error. In the
  // last case one photo had been exported, so "all exports failed" is left out, but the status is
  // 1 all the same and the closing count is missing. Failures collected up to then are named ahead
  // of the error.
  std::vector<ExportCase> cases = {
      {"a damaged photo, named with its cause",
       args,
       0,
       line(9, " 33", "x1.jpg  2.0 KB  local") + line(19, " 66", "    ") +
           line(30, "100", "x3.jpg  2.0 KB  local") +
           "\nfailed: A1/x2.HEIC: failed to render image: not a readable image"
           "\nexported 2 photos to /o\n1 failed (named above)\n",
       std::nullopt,
       {{"x2", Result<ExportResult>{{}, damaged}}}},
      {"the output fails first: nothing further",
       args,
       1,
       line(9, " 33", "    ") +
           "\nerror: cannot write to /o: No space left on device"
           "\nerror: all exports failed\n",
       Calls{"RequestAccess", "ListAssets A1", "ListAssets A1",
             "ExportPreview x1 /o 1024 0"},
       {{"x1", outputFailure("No space left on device")}}},
      {"the output fails after a success and a damaged photo",
       args,
       1,
       line(9, " 33", "x1.jpg  2.0 KB  local") + line(19, " 66", "    ") +
           line(30, "100", "    ") +
           "\nfailed: A1/x2.HEIC: failed to render image: not a readable image"
           "\nerror: cannot write to /o: Read-only file system\n",
       std::nullopt,
       {{"x2", Result<ExportResult>{{}, damaged}},
        {"x3", outputFailure("Read-only file system")}}},
  };
  runExportCases(cases);
}

// With --update, the closing line counts what was written and tells what
// was already current.
TEST_F(CommandTest, UpdateCountsWrittenAndCurrentApart) {
  FakeBridge b;
  scriptLibrary(b);
  b.assets["A1"] = assetsOf({"x1", "x2", "x3"}, 3);
  ExportResult kept{"x1.jpg", 2048, "local", ""};
  // The mark makes the result count as already current. Both x1 and x3 answer with this same
  // record, so their progress lines show the same name; the test therefore compares only the end
  // of the output.
  kept.Current = true;
  b.exports["x1"] = {kept, Error()};
  b.exports["x3"] = {kept, Error()};
  Outcome o =
      runArgs(b, {"export", "--album-id", "A1", "--out", "/o", "--update"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(
      o.err.ends_with("\nexported 1 photos to /o (2 already current)\n"))
      << o.err;
  // Without --update the line is as ever.
  o = runArgs(b, {"export", "--album-id", "A1", "--out", "/o"});
  // The bridge still marks two of the results as current, but without the flag all three count as
  // exported and the bracketed remark is gone.
  EXPECT_TRUE(o.err.ends_with("\nexported 3 photos to /o\n")) << o.err;
}

// Each progress line must reach the terminal in one piece, since a line written in parts could be
// seen half drawn. The closing text, with its leading line feed, is a single piece as well.
TEST_F(CommandTest, ExportDrawsEachLineInOneFlushedWrite) {
  FakeBridge b;
  scriptLibrary(b);
  b.assets["A1"] = assetsOf({"x1", "x2"}, 2);
  Outcome o = runArgs(b, {"export", "--album-id", "A1", "--out", "/o"});
  EXPECT_EQ(o.errPieces,
            (std::vector<std::string>{line(15, " 50", "x1.jpg  2.0 KB  local"),
                                      line(30, "100", "x2.jpg  2.0 KB  local"),
                                      "\nexported 2 photos to /o\n"}));
}

TEST_F(CommandTest, ExportStopsAfterTheExportInProgressWhenInterrupted) {
  FakeBridge b;
  scriptLibrary(b);
  b.assets["A1"] = assetsOf(
      {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9"}, 10);
  // One failure before the interrupt shows that the summary is still complete when the run is cut
  // short: the failure is named, and the closing line counts the four successes apart from it.
  b.exports["x1"] = failedExport();
  // The interrupt arrives while the fifth export runs.
  b.onExport = [](int n) {
    if (n == 5) setInterrupted(true);
  };
  Outcome o = runArgs(b, {"export", "--album-id", "A1", "--out", "/o"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, line(3, " 10", "x0.jpg  2.0 KB  local") +
                       line(6, " 20", "    ") +
                       line(9, " 30", "x2.jpg  2.0 KB  local") +
                       line(12, " 40", "x3.jpg  2.0 KB  local") +
                       line(15, " 50", "x4.jpg  2.0 KB  local") +
                       "\nfailed: A1/x1.HEIC: write failed"
                       "\nexported 4 photos to /o\n1 failed (named above)\n");
  // The fifth asset, x4, is finished and counted although the interrupt came during its export,
  // and x5 is never asked for. The status stays 0.
  EXPECT_EQ(b.calls.back(), "ExportPreview x4 /o 1024 4");
}

// An interrupt that is already set does not keep the command from asking for access, resolving the
// album and listing it; it is noticed before the first export. The closing line appears even so,
// with a count of 0 and the wording for originals.
TEST_F(CommandTest, InterruptBeforeTheLoopExportsNothing) {
  FakeBridge b;
  scriptLibrary(b);
  setInterrupted(true);
  Outcome o =
      runArgs(b, {"export", "--album-id", "A1", "--out", "/o", "--originals"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "\nexported 0 original files to /o\n");
  EXPECT_EQ(b.calls,
            (Calls{"RequestAccess", "ListAssets A1", "ListAssets A1"}));
  // Listings are not affected.
  o = runArgs(b, {"albums"});
  // The flag is still set at this point, so the output proves that the listing commands do not
  // look at it.
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out, "");
}

// -------------------------------------------------------------- backup-all

TEST_F(CommandTest, SanitizePathComponent) {
  struct Case {
    std::string in, want;
  };
  // Slashes, backslashes and NULs become underscores, so a title can never span two path levels.
  // White space is trimmed at both ends, Unicode blanks such as U+3000 included, though the
  // zero-width U+200B stays. What is then empty, "." or ".." becomes "Untitled"; this has to come
  // after the trimming, or " .. " would slip through as the parent directory. Three dots are an
  // ordinary name.
  const Case cases[] = {
      {"Trip", "Trip"},
      {"Summer/Winter", "Summer_Winter"},
      {"a\\b", "a_b"},
      {"/", "_"},
      {"a/../b", "a_.._b"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {".", "Untitled"},
      {"..", "Untitled"},
      {" .. ", "Untitled"},
      {"\t.\n", "Untitled"},
      {"\u3000\u00a0", "Untitled"},
      {"...", "..."},
      {" a  b ", "a  b"},
      {"\u2003Trip\u2028", "Trip"},
      {"\u200bTrip", "\u200bTrip"},
      {"caf\u00e9", "caf\u00e9"},
      // A NUL would cut the C path short: "..\0x" must not become "..".
      {std::string("..\0x", 4), ".._x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizePathComponent(c.in), c.want) << '"' << c.in << '"';
  }
}

TEST_F(CommandTest, CountAlbums) {
  std::vector<CollectionNode> nodes = {
      {"F",
       "F",
       "folder",
       {{"", "NoID", "album", {}}, {"A", "A", "album", {}}}},
      {"S", "S", "smart", {{"H", "Hidden", "album", {}}}},
      {"X", "X", "album", {{"Y", "Y", "album", {}}}},
      {"E", "E", "folder", {}},
  };
  // The five are NoID, A, Hidden, X and Y. A node counts by its kind alone, at any depth: without
  // an identifier, below a kind that is neither folder nor album, and below another album. Folders
  // and the "smart" node add nothing themselves.
  EXPECT_EQ(countAlbums(nodes), 5);
  EXPECT_EQ(countAlbums({}), 0);
}

// The bridge writes no files, but backup-all creates the album directories itself, so these tests
// need a real place on disk. Each one gets a directory of its own, removed afterwards.
class BackupTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // `mkdtemp` writes the final name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/lumaroll_backup_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The output directory is named but not created, which leaves it to the command to make it
    // together with the album directories.
    out_ = root_ + "/out";
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code passed in, a failed removal does not throw, and the interrupt flag is
    // still reset below.
    fs::remove_all(root_, ec);
    CommandTest::TearDown();
  }

  Outcome backup(FakeBridge& b, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"backup-all", "--out", out_};
    args.insert(args.end(), extra.begin(), extra.end());
    return runArgs(b, args);
  }

  std::string root_, out_;
};

// There is no album to resolve here, so the size is checked straight after access and before the
// tree is listed. The first --out counts even when it is empty, and a later one does not replace
// it.
TEST_F(BackupTest, FlagsAndListingErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    Calls calls;
  };
  const std::string badSize =
      "error: --size must be a positive integer, got \"abc\"\n";
  const Case cases[] = {
      {{}, 1, kOutRequired, {}},
      {{"--out"}, 1, kOutRequired, {}},
      {{"--out", ""}, 1, kOutRequired, {}},
      {{"--out", "", "--out", "/o"}, 1, kOutRequired, {}},
      {{"--size", "abc", "--out", "/o"}, 1, badSize, {"RequestAccess"}},
      {{"--out", "/o", "--size", "0"},
       1,
       "error: --size must be a positive integer, got \"0\"\n",
       {"RequestAccess"}},
      {{"--out", "/o", "--size", "abc", "--originals"},
       1,
       "error: tree gone\n",
       {"RequestAccess", "ListTree"}},
  };
  for (const Case& c : cases) {
    FakeBridge b;
    // The failing tree marks how far a case got: with --originals the size "abc" is not looked at,
    // and the run goes on to fail with "tree gone". No case gets as far as writing below /o.
    b.tree = Result<std::vector<CollectionNode>>::Fail(Error::New("tree gone"));
    std::vector<std::string> args = {"backup-all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = runArgs(b, args);
    std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << name;
    EXPECT_EQ(o.out, "") << name;
    EXPECT_EQ(o.err, c.err) << name;
    EXPECT_EQ(b.calls, c.calls) << name;
  }
}

// The bridge is left unscripted, and its default tree is a success without nodes. Nothing exported
// is no failure as long as nothing failed either, so the status is 0.
TEST_F(BackupTest, EmptyLibrary) {
  FakeBridge b;
  Outcome o = backup(b);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "\nexported 0 preview files across 0 albums to " + out_ + "\n");
  EXPECT_EQ(b.calls, (Calls{"RequestAccess", "ListTree"}));
}

TEST_F(BackupTest, MirrorsTheFolderTree) {
  FakeBridge b;
  // Each node tests one rule of the walk: nested folders, a title that needs cleaning, a folder
  // without albums, two albums with one title, a title that would climb out of the output
  // directory, an album without an identifier, one that cannot be listed, and an album below a
  // kind the walk does not enter.
  b.tree = {
      {{"F1",
        "Travel",
        "folder",
        {{"F2", "Europe", "folder", {{"S", " Summer/Winter ", "album", {}}}},
         {"F3", "Nothing here", "folder", {}}}},
       {"AB", "a\\b", "album", {}},
       {"D1", "Dup", "album", {}},
       {"D2", "Dup", "album", {}},
       {"U", "..", "album", {}},
       {"", "NoID", "album", {}},
       {"B", "Broken", "album", {}},
       {"O", "Other", "smart", {{"H", "Hidden", "album", {}}}}},
      Error()};
  b.assets["S"] = assetsOf({"s1", "s2"}, 2);
  b.assets["AB"] = assetsOf({"ab1"}, 1);
  b.assets["D1"] = assetsOf({"d1"}, 1);
  b.assets["D2"] = assetsOf({"d2"}, 1);
  b.assets["U"] = {{{}, 0}, Error()};
  // The hidden album could be listed and exported, so its absence from the calls shows that the
  // walk does not go below a "smart" node, though `countAlbums` does count it.
  b.assets["H"] = assetsOf({"h1"}, 1);
  // "B" is not scripted: its listing fails.

  Outcome o = backup(b, {"--size", "640"});
  EXPECT_EQ(o.status, 0);
  const std::string summer = out_ + "/Travel/Europe/Summer_Winter";
  // Albums are listed once each, with no resolution step as in export, because the tree already
  // gives the identifiers. The index starts at 0 again in every album, even in the two that share
  // the directory Dup.
  EXPECT_EQ(b.calls,
            (Calls{"RequestAccess", "ListTree", "ListAssets S",
                   "ExportPreview s1 " + summer + " 640 0",
                   "ExportPreview s2 " + summer + " 640 1", "ListAssets AB",
                   "ExportPreview ab1 " + out_ + "/a_b 640 0", "ListAssets D1",
                   "ExportPreview d1 " + out_ + "/Dup 640 0", "ListAssets D2",
                   "ExportPreview d2 " + out_ + "/Dup 640 0", "ListAssets U",
                   "ListAssets B"}));
  // "Untitled" comes from the title "..", and its album is empty. That this directory and "Broken"
  // exist shows that an album's directory is made before its assets are listed.
  for (const char* dir : {"/Travel/Europe/Summer_Winter", "/a_b", "/Dup",
                          "/Untitled", "/Broken"}) {
    EXPECT_TRUE(fs::is_directory(out_ + dir)) << dir;
  }
  // Directories are made for albums, not for folders as such, so the folder without any leaves no
  // trace. The album without an identifier is passed over entirely, though it is among the 8
  // counted.
  for (const char* absent :
       {"/Travel/Nothing here", "/NoID", "/Other", "/Hidden"}) {
    EXPECT_FALSE(fs::exists(out_ + absent)) << absent;
  }
  // Albums without an identifier, failing listings and albums under other
  // kinds count; only the five successes are exported. The album that
  // cannot be listed is named as a failure.
  EXPECT_TRUE(
      o.err.ends_with("\nfailed: Broken: album not found"
                      "\nexported 5 preview files across 8 albums to " +
                      out_ + "\n1 failed (named above)\n"))
      << o.err;
}

TEST_F(BackupTest, ProgressFiguresAreThoseOfTheLevel) {
  struct Case {
    const char* name;
    std::vector<CollectionNode> tree;
    std::map<std::string, Result<ExportResult>> exports;
    std::vector<std::string> lines;  // progress figures and names
    int64_t exported;
    int64_t albums;
    std::string failures;  // the failure lines, the count line after them
  };
  const std::vector<CollectionNode> twoAlbums = {{"A", "A", "album", {}},
                                                 {"B", "B", "album", {}}};
  // The position is the number of successes so far on this level plus one, and the total is the
  // sum of the album totals listed so far on it. After three successes in A, the first photo of B
  // is 4 of 3 + 2, or 80 percent. With a2 failed it is 3 of 5, or 60 percent, and a3 repeats the
  // 66 percent of a2. Inside a folder both figures start afresh, so b1 is 1 of 2.
  const Case cases[] = {
      {"all succeed",
       twoAlbums,
       {},
       {line(9, " 33", "@/A/a1.jpg  2.0 KB  local"),
        line(19, " 66", "@/A/a2.jpg  2.0 KB  local"),
        line(30, "100", "@/A/a3.jpg  2.0 KB  local"),
        line(24, " 80", "@/B/b1.jpg  2.0 KB  local"),
        line(30, "100", "@/B/b2.jpg  2.0 KB  local")},
       5,
       2,
       ""},
      {"a failure does not advance the count",
       twoAlbums,
       {{"a2", failedExport()}},
       {line(9, " 33", "@/A/a1.jpg  2.0 KB  local"),
        line(19, " 66", "@/A/    "),
        line(19, " 66", "@/A/a3.jpg  2.0 KB  local"),
        line(18, " 60", "@/B/b1.jpg  2.0 KB  local"),
        line(24, " 80", "@/B/b2.jpg  2.0 KB  local")},
       4,
       2,
       "\nfailed: A/a2.HEIC: write failed"},
      {"a folder counts from 0 again",
       {{"A", "A", "album", {}},
        {"F", "F", "folder", {{"B", "B", "album", {}}}}},
       {},
       {line(9, " 33", "@/A/a1.jpg  2.0 KB  local"),
        line(19, " 66", "@/A/a2.jpg  2.0 KB  local"),
        line(30, "100", "@/A/a3.jpg  2.0 KB  local"),
        line(15, " 50", "@/F/B/b1.jpg  2.0 KB  local"),
        line(30, "100", "@/F/B/b2.jpg  2.0 KB  local")},
       5,
       2,
       ""},
  };
  for (const Case& c : cases) {
    FakeBridge b;
    b.tree = {c.tree, Error()};
    b.assets["A"] = assetsOf({"a1", "a2", "a3"}, 3);
    b.assets["B"] = assetsOf({"b1", "b2"}, 2);
    b.exports = c.exports;
    Outcome o = backup(b);
    std::string want;
    // The output directory is known only at run time, so the table writes "@" for it. Every line
    // needs one, since `replace` throws when `find` comes back empty-handed. The loop variable is
    // a copy because the replacement changes it.
    for (std::string l : c.lines) want += l.replace(l.find('@'), 1, out_);
    // The count line is fixed at one failure, so a new case may script at most one unless this
    // text is made to follow.
    want += c.failures + "\nexported " + std::to_string(c.exported) +
            " preview files across " + std::to_string(c.albums) +
            " albums to " + out_ + "\n" +
            (c.failures.empty() ? "" : "1 failed (named above)\n");
    EXPECT_EQ(o.status, 0) << c.name;
    EXPECT_EQ(o.err, want) << c.name;
  }
}

// An album that cannot be listed is named; an output that fails ends the
// whole walk with its cause; nothing exported and something failed fails
// backup-all as it fails export.
TEST_F(BackupTest, FailuresAreNamedAndAFailedOutputEndsTheWalk) {
  // The first album cannot be listed, the second lies in a folder and breaks the output, and the
  // third comes after both. C must not be reached, which shows that a failed output stops the
  // levels above it and not just its own album.
  const std::vector<CollectionNode> tree = {
      {"A", "A", "album", {}},
      {"F", "F", "folder", {{"B", "B", "album", {}}}},
      {"C", "C", "album", {}}};
  FakeBridge b;
  b.tree = {tree, Error()};
  b.assets["A"] = {{}, Error::New("cannot read the album: Permission denied")};
  b.assets["B"] = assetsOf({"b1", "b2"}, 2);
  b.assets["C"] = assetsOf({"c1"}, 1);
  b.exports["b2"] = outputFailure("No space left on device");
  Outcome o = backup(b);
  EXPECT_EQ(o.status, 1);
  // The unlisted album is named before the error that ended the run, and the error names the
  // album's own directory rather than the value of --out. One photo was exported, so the status is
  // 1 without the line "all exports failed".
  EXPECT_EQ(o.err, line(15, " 50", out_ + "/F/B/b1.jpg  2.0 KB  local") +
                       line(30, "100", out_ + "/F/B/    ") +
                       "\nfailed: A: cannot read the album: Permission denied"
                       "\nerror: cannot write to " +
                       out_ + "/F/B: No space left on device\n");
  EXPECT_EQ(b.calls.back(), "ExportPreview b2 " + out_ + "/F/B 1024 1");

  // Every photo failing alone: named, and the run fails.
  b.exports = {
      {"b1", failedExport()}, {"b2", failedExport()}, {"c1", failedExport()}};
  // Now the walk goes through to the end, C included. Failures are named by their path below the
  // output directory, as in F/B/b1.HEIC, so photos of different folders can be told apart.
  o = backup(b);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.ends_with("\nfailed: A: cannot read the album: Permission "
                      "denied\nfailed: F/B/b1.HEIC: write failed"
                      "\nfailed: F/B/b2.HEIC: write failed"
                      "\nfailed: C/c1.HEIC: write failed"
                      "\nerror: all exports failed\n"))
      << o.err;
}

TEST_F(BackupTest, OriginalsIgnoreTheSize) {
  FakeBridge b;
  b.tree = {{{"A", "A", "album", {}}}, Error()};
  b.assets["A"] = assetsOf({"a1"}, 1);
  // A size of -5 would be refused for previews. With --originals it is not even checked, and the
  // closing line speaks of original files.
  Outcome o = backup(b, {"--originals", "--size", "-5"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(b.calls.back(), "ExportOriginal a1 " + out_ + "/A 0");
  EXPECT_TRUE(o.err.ends_with(
      "\nexported 1 original files across 1 albums to " + out_ + "\n"))
      << o.err;
}

// --update reaches every export of a walk and of an album export, previews
// and originals, anywhere among the arguments.
TEST_F(BackupTest, UpdateReachesEveryExport) {
  FakeBridge b;
  b.tree = {{{"F", "F", "folder", {{"A", "A", "album", {}}}}}, Error()};
  b.assets["A"] = assetsOf({"a1", "a2"}, 2);
  Outcome o = backup(b, {"--update", "--size", "640"});
  EXPECT_EQ(o.status, 0);
  // The option word at the end of each entry shows that the flag came through the recursion into
  // the folder and to every asset, not only to the first.
  EXPECT_EQ(b.calls, (Calls{"RequestAccess", "ListTree", "ListAssets A",
                            "ExportPreview a1 " + out_ + "/F/A 640 0 update",
                            "ExportPreview a2 " + out_ + "/F/A 640 1 update"}));
  b.calls.clear();
  o = backup(b, {"--originals", "--update"});
  EXPECT_EQ(b.calls.back(), "ExportOriginal a2 " + out_ + "/F/A 1 update");
  // With --update the remark about current files is printed even when there are none, so a 0 is
  // expected here and not a missing bracket.
  EXPECT_TRUE(
      o.err.ends_with("\nexported 2 original files across 1 albums to " + out_ +
                      " (0 already current)\n"))
      << o.err;

  b.calls.clear();
  // The same bridge serves an album export: "A" is scripted as an identifier, so it resolves
  // without a look at the titles. Here the flag stands before the others, and in the next run
  // after them.
  o = runArgs(b, {"export", "--update", "--album-id", "A", "--out", "/o",
                  "--originals"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(b.calls.back(), "ExportOriginal a2 /o 1 update");
  o = runArgs(b, {"export", "--album-id", "A", "--out", "/o", "--update"});
  EXPECT_EQ(b.calls.back(), "ExportPreview a2 /o 1024 1 update");
}

// --keep-location and --sidecar reach the exports of a walk and of an album
// export as options of their own, beside --update.
TEST_F(BackupTest, MetadataFlagsReachEveryExport) {
  FakeBridge b;
  b.tree = {{{"A", "A", "album", {}}}, Error()};
  b.assets["A"] = assetsOf({"a1"}, 1);
  // The outcome is not looked at; the recorded call is what counts. As each check reads only the
  // last entry, the calls need no clearing between the runs.
  backup(b, {"--keep-location", "--size", "640"});
  EXPECT_EQ(b.calls.back(),
            "ExportPreview a1 " + out_ + "/A 640 0 keep-location");
  backup(b, {"--originals", "--sidecar", "--update"});
  // The flags were given as --sidecar --update, but the recorded words follow the order of
  // `optionsText`.
  EXPECT_EQ(b.calls.back(),
            "ExportOriginal a1 " + out_ + "/A 0 update sidecar");
  Outcome o = runArgs(b, {"export", "--sidecar", "--album-id", "A", "--out",
                          "/o", "--originals"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(b.calls.back(), "ExportOriginal a1 /o 0 sidecar");
  runArgs(b, {"export", "--album-id", "A", "--out", "/o", "--keep-location"});
  EXPECT_EQ(b.calls.back(), "ExportPreview a1 /o 1024 0 keep-location");
}

// With --update, an original whose file name an earlier asset of the same
// output directory has (in its album, or in another album of the same
// directory) keeps the index-prefixed name; previews need no such care.
TEST_F(BackupTest, UpdatedOriginalsOfOneNameKeepApart) {
  FakeBridge b;
  // Both albums have the title "Trip" and so write to one directory, where names can clash across
  // albums as well as within one.
  b.tree = {{{"A", "Trip", "album", {}}, {"B", "Trip", "album", {}}}, Error()};
  b.assets["A"] = {{{{"a1", "IMG.JPG"}, {"a2", "IMG.JPG"}, {"a3", "x.JPG"}}, 3},
                   Error()};
  b.assets["B"] = {{{{"b1", "IMG.JPG"}, {"b2", ""}, {"b3", ""}}, 3}, Error()};
  const std::string dir = out_ + "/Trip ";
  backup(b, {"--originals", "--update"});
  // a2 repeats the name of a1 in the same album, and b1 repeats it from the other one, so both get
  // the indexed name; a1, as the first, keeps the plain one. The names seen must thus be
  // remembered per directory for the whole walk, not per album. b2 and b3 have no name at all, and
  // two empty names do not count as a clash.
  EXPECT_EQ(b.calls,
            (Calls{"RequestAccess", "ListTree", "ListAssets A",
                   "ExportOriginal a1 " + dir + "0 update",
                   "ExportOriginal a2 " + dir + "1 update indexed",
                   "ExportOriginal a3 " + dir + "2 update", "ListAssets B",
                   "ExportOriginal b1 " + dir + "0 update indexed",
                   "ExportOriginal b2 " + dir + "1 update",
                   "ExportOriginal b3 " + dir + "2 update"}));
  b.calls.clear();
  backup(b, {"--update"});
  // Entry 4 is the second export, after the access, the tree, the listing of A and a1. It is the
  // asset that was indexed as an original, and as a preview it carries no such option.
  EXPECT_EQ(b.calls[4], "ExportPreview a2 " + dir + "1024 1 update");
  b.calls.clear();
  runArgs(b, {"export", "--album-id", "A", "--out", "/o", "--originals",
              "--update"});
  // An album export keeps the same rule with a single album: the second IMG.JPG is indexed, and
  // x.JPG after it is not.
  EXPECT_EQ(b.calls.back(), "ExportOriginal a3 /o 2 update");
  EXPECT_EQ(b.calls[b.calls.size() - 2],
            "ExportOriginal a2 /o 1 update indexed");
}

TEST_F(BackupTest, InterruptStopsTheWholeWalk) {
  FakeBridge b;
  // The interrupt comes inside album A, which leaves three things to skip: the rest of A, its
  // sibling C in the same folder, and B one level up.
  b.tree = {
      {{"F", "F", "folder", {{"A", "A", "album", {}}, {"C", "C", "album", {}}}},
       {"B", "B", "album", {}}},
      Error()};
  b.assets["A"] = assetsOf({"a1", "a2", "a3"}, 3);
  b.assets["B"] = assetsOf({"b1"}, 1);
  b.assets["C"] = assetsOf({"c1"}, 1);
  b.onExport = [](int n) {
    if (n == 2) setInterrupted(true);
  };
  Outcome o = backup(b);
  EXPECT_EQ(o.status, 0);
  // The closing line still says 3 albums, as that figure is counted over the whole tree and not
  // over the albums visited, while the 2 files are those really exported.
  EXPECT_EQ(o.err, line(9, " 33", out_ + "/F/A/a1.jpg  2.0 KB  local") +
                       line(19, " 66", out_ + "/F/A/a2.jpg  2.0 KB  local") +
                       "\nexported 2 preview files across 3 albums to " + out_ +
                       "\n");
  EXPECT_EQ(b.calls.back(), "ExportPreview a2 " + out_ + "/F/A 1024 1");
  // The missing directories show that the flag is checked before an album's directory is made, not
  // only before its exports.
  EXPECT_FALSE(fs::exists(out_ + "/F/C"));
  EXPECT_FALSE(fs::exists(out_ + "/B"));
}

TEST_F(BackupTest, DirectoryCreationFailureEndsTheWalk) {
  // --out names an ordinary file: the first album's directory fails.
  std::ofstream(out_) << "not a directory";
  FakeBridge b;
  b.tree = {{{"A", "A", "album", {}}, {"B", "B", "album", {}}}, Error()};
  b.assets["A"] = assetsOf({"a1"}, 1);
  Outcome o = backup(b);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  // The first line feed must be the last character, so the error is one line and neither a closing
  // count nor a second message follows it.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  EXPECT_NE(o.err.find(out_ + "/A"), std::string::npos) << o.err;
  // Neither album was listed: the directory comes first, and its failure ends the walk instead of
  // moving on to B.
  EXPECT_EQ(b.calls, (Calls{"RequestAccess", "ListTree"}));

  // Deeper down, after exports: a file where a folder's directory belongs.
  fs::remove(out_);
  fs::create_directories(out_);
  std::ofstream(out_ + "/F") << "in the way";
  // A new bridge clears the scripted values, the recorded calls and the export count together, so
  // the second half starts from nothing.
  b = FakeBridge();
  // A succeeds first, then F fails because an ordinary file holds its name, and B comes after it.
  // This puts the failure one level down and after some progress has been drawn.
  b.tree = {{{"A", "A", "album", {}},
             {"F", "F", "folder", {{"X", "X", "album", {}}}},
             {"B", "B", "album", {}}},
            Error()};
  b.assets["A"] = assetsOf({"a1"}, 1);
  b.assets["X"] = assetsOf({"x1"}, 1);
  b.assets["B"] = assetsOf({"b1"}, 1);
  o = backup(b);
  EXPECT_EQ(o.status, 1);
  const std::string progress =
      line(30, "100", out_ + "/A/a1.jpg  2.0 KB  local");
  // This has to be an ASSERT: if the output were shorter than the progress line, the `substr`
  // below would throw.
  ASSERT_TRUE(o.err.starts_with(progress)) << o.err;
  std::string rest = o.err.substr(progress.size());
  EXPECT_TRUE(rest.starts_with("error: ")) << rest;
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
  // The last call is still the export from A, so neither X nor B was listed once the directory for
  // F/X could not be made.
  EXPECT_EQ(b.calls.back(), "ExportPreview a1 " + out_ + "/A 1024 0");
  // The file in the way must survive; the command may not clear it aside to make room for the
  // directory.
  EXPECT_TRUE(fs::is_regular_file(out_ + "/F"));
}

}  // namespace
}  // namespace lumaroll
