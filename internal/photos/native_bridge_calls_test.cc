// Tests of what NativeBridge hands to the C interface and when it releases
// it, over a recording implementation of the interface defined here.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/photokit_bridge.h"
#include "gtest/gtest.h"
#include "internal/photos/errors.h"
#include "internal/photos/native_bridge.h"

namespace {

// What the last call received. The pointers are kept so that the release of
// the answer can check that the argument copies are still alive (under
// AddressSanitizer a freed copy would fault on the read).
struct Recorder {
  const char* arg1 = nullptr;
  const char* arg2 = nullptr;
  // Text read during the call, which stays usable after the bridge has freed its copies.
  std::string arg1_seen;
  std::string arg2_seen;
  // Integer arguments in the order of the C parameters, with flags last where the function takes
  // them.
  std::vector<int> ints;
  const char* answer = nullptr;  // scripted text, or nullptr for NULL
  std::vector<char*> returned;
  // Counts releases of non-null answers only.
  int frees = 0;
  // Starts true and can only turn false, so one bad release stays visible until the recorder is
  // reset.
  bool args_alive_at_free = true;
};
// Shared by the C functions below and the tests, since the C interface passes no context through
// which a test could hand over its own recorder.
Recorder rec;

// A null pointer is stored as "<null>", which keeps it apart from an empty string, stored as "".
void Record(const char* a1, const char* a2, std::vector<int> ints) {
  rec.arg1 = a1;
  rec.arg2 = a2;
  rec.arg1_seen = a1 ? a1 : "<null>";
  rec.arg2_seen = a2 ? a2 : "<null>";
  rec.ints = std::move(ints);
}

char* Answer() {
  if (rec.answer == nullptr) return nullptr;
  // Every answer is a fresh heap block, because photos_free_string hands it to free(); the
  // scripted text itself may be a literal.
  char* text = strdup(rec.answer);
  rec.returned.push_back(text);
  return text;
}

}  // namespace

extern "C" {
// Access and library selection have fixed answers here, granted and accepted, and leave the
// recorder untouched.
int photos_request_access(void) { return 0; }
int photos_set_library(const char*) { return 0; }
char* photos_access_problem(void) { return nullptr; }
char* photos_list_albums_json(void) {
  // Recording nulls also clears the pointers of an earlier call. Its copies are gone by now, and
  // photos_free_string would otherwise read them when this answer is released.
  Record(nullptr, nullptr, {});
  return Answer();
}
char* photos_list_assets_json(const char* album_id) {
  Record(album_id, nullptr, {});
  return Answer();
}
char* photos_export_preview_json(const char* asset_id, const char* output_dir,
                                 int target_size, int index) {
  Record(asset_id, output_dir, {target_size, index});
  return Answer();
}
char* photos_export_original_json(const char* asset_id, const char* output_dir,
                                  int index) {
  Record(asset_id, output_dir, {index});
  return Answer();
}
char* photos_export_preview_with_flags_json(const char* asset_id,
                                            const char* output_dir,
                                            int target_size, int index,
                                            int flags) {
  Record(asset_id, output_dir, {target_size, index, flags});
  return Answer();
}
char* photos_export_original_with_flags_json(const char* asset_id,
                                             const char* output_dir, int index,
                                             int flags) {
  Record(asset_id, output_dir, {index, flags});
  return Answer();
}
char* photos_list_tree_json(void) {
  Record(nullptr, nullptr, {});
  return Answer();
}
char* photos_check_output_dir_json(const char* output_dir) {
  Record(output_dir, nullptr, {});
  return Answer();
}
int photos_export_album_previews(const char* album_id, const char* output_dir,
                                 int target_size) {
  // The three batch functions return different counts, 3, 4 and 5, so a test can tell from the
  // value which one was reached.
  Record(album_id, output_dir, {target_size});
  return 3;
}
int photos_export_album_originals(const char* album_id,
                                  const char* output_dir) {
  Record(album_id, output_dir, {});
  return 4;
}
int photos_backup_all(const char* output_dir, int target_size, int originals) {
  Record(output_dir, nullptr, {target_size, originals});
  return 5;
}
void photos_request_cancel(void) {}
void photos_free_string(char* s) {
  if (s == nullptr) return;
  ++rec.frees;
  // Compares the bytes behind the pointer with the text saved at the call. This reads the bridge's
  // copy at the moment of release, so it has to be alive and unchanged then.
  if (rec.arg1 != nullptr && rec.arg1_seen != rec.arg1) {
    rec.args_alive_at_free = false;
  }
  if (rec.arg2 != nullptr && rec.arg2_seen != rec.arg2) {
    rec.args_alive_at_free = false;
  }
  std::free(s);
}
}  // extern "C"

namespace photos {
namespace {

class NativeBridgeCallsTest : public ::testing::Test {
 protected:
  // The recorder is global, so without this reset, counts and pointers from one test would leak
  // into the next.
  void SetUp() override { rec = Recorder(); }
  NativeBridge bridge_;
};

TEST_F(NativeBridgeCallsTest, StringArgumentsArriveAsCopies) {
  rec.answer = "{\"assets\":[]}";
  std::string album;  // empty: an empty C text, never NULL
  // The empty album must still arrive as a real pointer to "", which the next two checks tell
  // apart from NULL and its "<null>" record.
  ASSERT_TRUE(bridge_.ListAssets(album).ok());
  ASSERT_NE(rec.arg1, nullptr);
  EXPECT_EQ(rec.arg1_seen, "");
  // A different address shows that the bridge passed a copy and not the caller's own buffer.
  EXPECT_NE(rec.arg1, album.c_str());

  rec.answer = "{\"filename\":\"f\"}";
  std::string asset = "A/B\\C";
  std::string dir = "/out dir";
  ASSERT_TRUE(bridge_.ExportPreview(asset, dir, 800, 7).ok());
  EXPECT_EQ(rec.arg1_seen, "A/B\\C");
  EXPECT_EQ(rec.arg2_seen, "/out dir");
  EXPECT_NE(rec.arg1, asset.c_str());
  EXPECT_NE(rec.arg2, dir.c_str());

  // An embedded zero byte cuts the text on the C side.
  ASSERT_TRUE(bridge_.ExportOriginal(std::string("ab\0cd", 5), dir, 0).ok());
  EXPECT_EQ(rec.arg1_seen, "ab");
}

TEST_F(NativeBridgeCallsTest, IntegersAreNarrowedToTheirLow32Bits) {
  rec.answer = "{}";
  // Adding 2^32 changes only bits above the low 32, so two32 + 1 must arrive as 1 and two32 + 5 as
  // 5.
  const int64_t two32 = int64_t{1} << 32;
  ASSERT_TRUE(bridge_.ExportPreview("a", "d", two32 + 1, -1).ok());
  EXPECT_EQ(rec.ints, (std::vector<int>{1, -1}));
  ASSERT_TRUE(bridge_.ExportOriginal("a", "d", two32 + 5).ok());
  EXPECT_EQ(rec.ints, (std::vector<int>{5}));

  // two32 - 1 has all low 32 bits set, which as a signed int is -1. The count 3 comes from the
  // fake and shows that a positive code is returned as the value.
  EXPECT_EQ(bridge_.ExportAlbumPreviews("a", "d", two32 - 1).value, 3);
  EXPECT_EQ(rec.ints, (std::vector<int>{-1}));
  EXPECT_EQ(bridge_.BackupAll("d", 1024, true).value, 5);
  EXPECT_EQ(rec.arg1_seen, "d");
  EXPECT_EQ(rec.ints, (std::vector<int>{1024, 1}));
  EXPECT_EQ(bridge_.BackupAll("d", 0, false).value, 5);
  EXPECT_EQ(rec.ints, (std::vector<int>{0, 0}));
  EXPECT_EQ(bridge_.ExportAlbumOriginals("a", "d").value, 4);
  EXPECT_EQ(rec.arg2_seen, "d");
}

TEST_F(NativeBridgeCallsTest, AnswersAreReleasedOnceWhileArgumentsLive) {
  struct Case {
    const char* answer;
    bool ok;
  };
  // One success and three ways to fail: an error reported in the document, a field of the wrong
  // type, and text that is not complete JSON. The release must happen once in each, including when
  // the parser rejects the text.
  for (const Case& c : {Case{"{\"filename\":\"f\",\"size\":1}", true},
                        Case{"{\"error\":\"write failed\"}", false},
                        Case{"{\"size\":\"big\"}", false}, Case{"[", false}}) {
    // Reset inside the loop so that the count of one release below applies to this case alone.
    rec = Recorder();
    rec.answer = c.answer;
    Result<ExportResult> r = bridge_.ExportPreview("asset", "/dir", 1, 0);
    EXPECT_EQ(r.ok(), c.ok) << c.answer;
    EXPECT_EQ(rec.frees, 1) << c.answer;
    EXPECT_TRUE(rec.args_alive_at_free) << c.answer;
  }
}

// The output check: {} accepts, an error document refuses with its text,
// no answer is the nil error; each answer released once, the copy alive.
TEST_F(NativeBridgeCallsTest, OutputCheckAnswers) {
  struct Case {
    const char* answer;
    std::string error;
  };
  // An empty expected error stands for success. The last case has no answer at all, so the error
  // has to come from the bridge and there is nothing to release.
  for (const Case& c : {Case{"{}", ""},
                        Case{R"({"error":"cannot write into the library"})",
                             "cannot write into the library"},
                        Case{nullptr, errBridgeNil.message()}}) {
    rec = Recorder();
    rec.answer = c.answer;
    std::string dir = "/pictures/out";
    Result<void> r = bridge_.CheckOutputDirectory(dir);
    EXPECT_EQ(r.error.message(), c.error);
    EXPECT_EQ(rec.arg1_seen, dir);
    EXPECT_NE(rec.arg1, dir.c_str());
    EXPECT_EQ(rec.frees, c.answer == nullptr ? 0 : 1);
    EXPECT_TRUE(rec.args_alive_at_free);
  }
}

TEST_F(NativeBridgeCallsTest, ExportOptionsArriveAsFlags) {
  const ExportOptions update{.Update = true};
  const int64_t two32 = int64_t{1} << 32;
  struct Case {
    const char* answer;
    bool ok;
  };
  for (const Case& c :
       {Case{"{\"filename\":\"kept.jpg\",\"size\":9}", true},
        Case{"{\"error\":\"write failed\"}", false}, Case{nullptr, false}}) {
    rec = Recorder();
    rec.answer = c.answer;
    std::string asset = "A/B";
    std::string dir = "/out";
    Result<ExportResult> r =
        bridge_.ExportPreviewWithOptions(asset, dir, two32 + 800, 3, update);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(rec.arg1_seen, "A/B");
    EXPECT_EQ(rec.arg2_seen, "/out");
    EXPECT_NE(rec.arg1, asset.c_str());
    EXPECT_EQ(rec.ints, (std::vector<int>{800, 3, PHOTOS_EXPORT_UPDATE}));
    if (c.ok) {
      EXPECT_EQ(r.value.Filename, "kept.jpg");
    }
    // Default options must arrive as flags 0, and the negative index keeps its sign.
    r = bridge_.ExportOriginalWithOptions(asset, dir, -1, ExportOptions());
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(rec.ints, (std::vector<int>{-1, 0}));
    // Two options at once must arrive as the OR of their flags in a single integer. From here on
    // only the recorded integers are checked, not the result.
    r = bridge_.ExportOriginalWithOptions(
        asset, dir, 2, ExportOptions{.Update = true, .IndexedName = true});
    EXPECT_EQ(rec.ints, (std::vector<int>{2, PHOTOS_EXPORT_UPDATE |
                                                 PHOTOS_EXPORT_INDEXED_NAME}));
    r = bridge_.ExportOriginalWithOptions(asset, dir, 1,
                                          ExportOptions{.Sidecar = true});
    EXPECT_EQ(rec.ints, (std::vector<int>{1, PHOTOS_EXPORT_SIDECAR}));
    r = bridge_.ExportPreviewWithOptions(asset, dir, 64, 0,
                                         ExportOptions{.KeepLocation = true});
    EXPECT_EQ(rec.ints, (std::vector<int>{64, 0, PHOTOS_EXPORT_KEEP_LOCATION}));
    // Five export calls are made per case, each releasing its own answer; with a null answer none
    // of them may release anything.
    EXPECT_EQ(rec.frees, c.answer != nullptr ? 5 : 0);
    EXPECT_TRUE(rec.args_alive_at_free);
  }
}

// Covers calls with one, two and no string arguments. Each must report errBridgeNil itself, and
// the count over all four calls stays at 0.
TEST_F(NativeBridgeCallsTest, NullAnswerIsNotReleased) {
  rec.answer = nullptr;
  EXPECT_TRUE(bridge_.ListAssets("a").error == errBridgeNil);
  EXPECT_TRUE(bridge_.ExportOriginal("a", "d", 0).error == errBridgeNil);
  EXPECT_TRUE(bridge_.ListAlbums().error == errBridgeNil);
  EXPECT_TRUE(bridge_.ListTree().error == errBridgeNil);
  EXPECT_EQ(rec.frees, 0);
}

}  // namespace
}  // namespace photos
