// Tests of the scripted bridge stub: defaults, scripted codes, null switches
// and fresh copies.
#include "bridge_stub/bridge_stub.h"

#include <cstring>
#include <string>

#include "bridge/photokit_bridge.h"
#include "gtest/gtest.h"

namespace {

// Takes ownership of a returned text and gives its contents.
std::string Take(char* text) {
  EXPECT_NE(text, nullptr);
  // EXPECT_NE records the failure but lets the function go on, so this return keeps a std::string
  // from being built from a null pointer. The placeholder then shows up in the caller's
  // comparison.
  if (text == nullptr) return "<null>";
  std::string s(text);
  // The contents are already copied into s, since the text may not be read once it is freed.
  photos_free_string(text);
  return s;
}

// The stub's state lasts for the process, so the unscripted answers are
// checked first, in one test, before anything is scripted.
TEST(BridgeStubTest, UnscriptedAnswers) {
  EXPECT_EQ(photos_request_access(), 0);
  EXPECT_EQ(Take(photos_list_albums_json()), "{\"albums\":[]}");
  EXPECT_EQ(Take(photos_list_assets_json("any")), "{\"assets\":[]}");
  EXPECT_EQ(Take(photos_list_tree_json()), "{\"collections\":[]}");
  // Compared directly rather than through Take, which would record a failure for the null that is
  // expected here.
  EXPECT_EQ(photos_export_preview_json("a", "/d", 1024, 0), nullptr);
  EXPECT_EQ(photos_export_original_json("a", "/d", 0), nullptr);
  EXPECT_EQ(photos_export_album_previews("a", "/d", 1024), 0);
  EXPECT_EQ(photos_export_album_originals("a", "/d"), 0);
  EXPECT_EQ(photos_backup_all("/d", 1024, 1), 0);
  EXPECT_EQ(photos_export_album_previews_with_flags("a", "/d", 1024, 1), 0);
  EXPECT_EQ(photos_export_album_originals_with_flags("a", "/d", 1), 0);
  EXPECT_EQ(photos_backup_all_with_flags("/d", 1024, 1, 1), 0);
  EXPECT_EQ(Take(photos_check_output_dir_json("/d")), "{}");
  // A NULL answer may be handed straight back, so freeing null has to be harmless.
  photos_free_string(nullptr);
}

// Positive and negative codes must both pass through unchanged. The zeros at the end matter to
// later tests in this process: CancelChangesNoAnswer expects 0 from the access request and the
// preview export.
TEST(BridgeStubTest, ScriptedCodesAreReturnedAsGiven) {
  photos_test_set_access(-7);
  photos_test_set_export_rc(5);
  photos_test_set_export_originals_rc(-3);
  photos_test_set_backup_all_rc(-4);
  EXPECT_EQ(photos_request_access(), -7);
  EXPECT_EQ(photos_export_album_previews("a", "/d", 0), 5);
  EXPECT_EQ(photos_export_album_originals("a", "/d"), -3);
  EXPECT_EQ(photos_backup_all("/d", 0, 0), -4);
  photos_test_set_access(0);
  photos_test_set_export_rc(0);
  photos_test_set_export_originals_rc(0);
  photos_test_set_backup_all_rc(0);
}

// All six codes differ, so a function reading another's variable would show: the previews with
// flags would give 1 instead of -5 if they used the plain export's code.
TEST(BridgeStubTest, BatchFunctionsWithFlagsAnswerTheirOwnCodes) {
  photos_test_set_export_rc(1);
  photos_test_set_export_originals_rc(2);
  photos_test_set_backup_all_rc(3);
  photos_test_set_export_with_flags_rc(-5);
  photos_test_set_export_originals_with_flags_rc(7);
  photos_test_set_backup_all_with_flags_rc(-4);
  for (int flags : {0, 1, 2, -1}) {
    // Adds the current flags value to a failure message, which would otherwise give only the line
    // shared by all four rounds.
    SCOPED_TRACE(flags);
    EXPECT_EQ(photos_export_album_previews_with_flags("a", "/d", 0, flags), -5);
    EXPECT_EQ(photos_export_album_originals_with_flags("a", "/d", flags), 7);
    EXPECT_EQ(photos_backup_all_with_flags("/d", 0, 1, flags), -4);
  }
  EXPECT_EQ(photos_export_album_previews("a", "/d", 0), 1);
  EXPECT_EQ(photos_export_album_originals("a", "/d"), 2);
  EXPECT_EQ(photos_backup_all("/d", 0, 1), 3);
  photos_test_set_export_rc(0);
  photos_test_set_export_originals_rc(0);
  photos_test_set_backup_all_rc(0);
  photos_test_set_export_with_flags_rc(0);
  photos_test_set_export_originals_with_flags_rc(0);
  photos_test_set_backup_all_with_flags_rc(0);
}

TEST(BridgeStubTest, NullSwitchesAffectOnlyTheirListAndClearOnSet) {
  photos_test_set_assets("{\"assets\":[],\"total\":0}");
  photos_test_set_albums_null();
  EXPECT_EQ(photos_list_albums_json(), nullptr);
  EXPECT_EQ(Take(photos_list_assets_json("x")), "{\"assets\":[],\"total\":0}");
  // Relies on no earlier test having scripted the tree, so the default text is still there while
  // the albums answer null.
  EXPECT_EQ(Take(photos_list_tree_json()), "{\"collections\":[]}");

  photos_test_set_assets_null();
  photos_test_set_tree_null();
  EXPECT_EQ(photos_list_assets_json("x"), nullptr);
  EXPECT_EQ(photos_list_tree_json(), nullptr);

  photos_test_set_albums("{\"albums\":[{\"id\":\"1\"}]}");
  // The stub never parses its texts, so even invalid JSON comes back byte for byte.
  photos_test_set_assets("not json at all");
  photos_test_set_tree("{}");
  EXPECT_EQ(Take(photos_list_albums_json()), "{\"albums\":[{\"id\":\"1\"}]}");
  EXPECT_EQ(Take(photos_list_assets_json("x")), "not json at all");
  EXPECT_EQ(Take(photos_list_tree_json()), "{}");
}

TEST(BridgeStubTest, EveryAnswerIsAFreshCopy) {
  static const char kAlbums[] = "{\"albums\":[{\"id\":\"a\",\"title\":\"T\"}]}";
  // The stub keeps this pointer after the test returns; the static array stays valid for it.
  photos_test_set_albums(kAlbums);
  char* first = photos_list_albums_json();
  char* second = photos_list_albums_json();
  // Fatal checks, because the pointer comparisons below say nothing about copies if an answer is
  // null.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first, kAlbums);
  // Freed before second is read, so the comparison that follows shows that the two answers do not
  // share memory.
  photos_free_string(first);
  EXPECT_STREQ(second, kAlbums);
  photos_free_string(second);
}

TEST(BridgeStubTest, ExportTextsAnswerCopiesUntilResetToNull) {
  photos_test_set_export_preview_json("{\"filename\":\"p.jpg\"}");
  photos_test_set_export_original_json("{\"filename\":\"o.heic\"}");
  EXPECT_EQ(Take(photos_export_preview_json("a", "/d", 1, 2)),
            "{\"filename\":\"p.jpg\"}");
  EXPECT_EQ(Take(photos_export_original_json("a", "/d", 2)),
            "{\"filename\":\"o.heic\"}");
  photos_test_set_export_preview_json(nullptr);
  photos_test_set_export_original_json(nullptr);
  EXPECT_EQ(photos_export_preview_json("a", "/d", 1, 2), nullptr);
  EXPECT_EQ(photos_export_original_json("a", "/d", 2), nullptr);
}

TEST(BridgeStubTest, ExportsWithFlagsAnswerTheirOwnTexts) {
  EXPECT_EQ(photos_export_preview_with_flags_json("a", "/d", 1, 2, 1), nullptr);
  EXPECT_EQ(photos_export_original_with_flags_json("a", "/d", 2, 1), nullptr);
  // The plain preview gets a different text, so a mix-up with the variant with flags would show in
  // either direction.
  photos_test_set_export_preview_json("{\"filename\":\"plain.jpg\"}");
  photos_test_set_export_preview_with_flags_json("{\"filename\":\"p.jpg\"}");
  photos_test_set_export_original_with_flags_json("{\"filename\":\"o.heic\"}");
  for (int flags : {0, 1, 7}) {
    EXPECT_EQ(
        Take(photos_export_preview_with_flags_json("a", "/d", 1, 2, flags)),
        "{\"filename\":\"p.jpg\"}");
    EXPECT_EQ(Take(photos_export_original_with_flags_json("a", "/d", 2, flags)),
              "{\"filename\":\"o.heic\"}");
  }
  EXPECT_EQ(Take(photos_export_preview_json("a", "/d", 1, 2)),
            "{\"filename\":\"plain.jpg\"}");
  photos_test_set_export_preview_json(nullptr);
  photos_test_set_export_preview_with_flags_json(nullptr);
  photos_test_set_export_original_with_flags_json(nullptr);
  // Only the texts with flags are checked after the reset; nulling them brings back the state this
  // test began with.
  EXPECT_EQ(photos_export_preview_with_flags_json("a", "/d", 1, 2, 1), nullptr);
  EXPECT_EQ(photos_export_original_with_flags_json("a", "/d", 2, 1), nullptr);
}

TEST(BridgeStubTest, OutputCheckAnswersItsText) {
  photos_test_set_check_output_dir_json("{\"error\":\"inside\"}");
  EXPECT_EQ(Take(photos_check_output_dir_json("/d")), "{\"error\":\"inside\"}");
  photos_test_set_check_output_dir_json(nullptr);
  EXPECT_EQ(photos_check_output_dir_json("/d"), nullptr);
  // Puts the default back, because the null set above would otherwise last for the rest of the
  // process.
  photos_test_set_check_output_dir_json("{}");
}

// Cancelling twice shows that a repeat is harmless too. The zeros expected here depend on the
// earlier tests having reset their access and export codes.
TEST(BridgeStubTest, CancelChangesNoAnswer) {
  photos_request_cancel();
  photos_request_cancel();
  EXPECT_EQ(photos_request_access(), 0);
  EXPECT_EQ(photos_export_album_previews("a", "/d", 0), 0);
}

}  // namespace
