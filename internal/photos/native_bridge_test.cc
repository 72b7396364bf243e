// Tests of NativeBridge over the scripted stub: answers, NULL documents,
// error documents, access codes and batch codes.
#include "internal/photos/native_bridge.h"

#include <string>

#include "bridge_stub/bridge_stub.h"
#include "gtest/gtest.h"
#include "internal/photos/errors.h"

namespace photos {
namespace {

// Scripts the stub's answers with the photos_test_set_* functions, then calls a local NativeBridge
// and checks both halves of the Result it returns: the error and the value. The answers belong to
// the stub rather than to a bridge object, so they outlive the test that set them. For that reason
// the tests that script refusals, null documents or failures put plain answers back before they
// end. Fixed errors are compared with ==, which goes by identity, while errors built from a
// document or a batch code are compared by their text.
TEST(NativeBridgeTest, AccessCodes) {
  NativeBridge bridge;
  struct Case {
    int code;
    bool granted;
  };
  // Zero alone grants access; a negative, a small positive and a large positive code (1 << 30 is
  // 1073741824) must all refuse, so a check of the sign would fail here.
  for (const Case& c :
       {Case{0, true}, Case{-1, false}, Case{2, false}, Case{1 << 30, false}}) {
    photos_test_set_access(c.code);
    Result<void> r = bridge.RequestAccess();
    if (c.granted) {
      EXPECT_TRUE(r.ok()) << c.code;
    } else {
      // The very same instance on every refusal.
      EXPECT_TRUE(r.error == errAccessDenied) << c.code;
    }
  }
  // Grants access again, as the last case left the stub refusing.
  photos_test_set_access(0);
#ifdef __APPLE__
  EXPECT_EQ(errAccessDenied.message(),
            "photos access denied: grant Full Disk Access or Photos "
            "permission in System Settings > Privacy & Security");
#else
  EXPECT_EQ(errAccessDenied.message(),
            "photos access denied: grant read permission on the library "
            "folder or choose another folder with LUMAROLL_LIBRARY");
#endif
}

TEST(NativeBridgeTest, FixedErrorsAreRecognisedByIdentityNotText) {
  EXPECT_TRUE(errBridgeNil == errBridgeNil);
  // Same text, different error: without this distinction an error document reading "bridge
  // returned nil" would pass for a null one.
  EXPECT_FALSE(Error::New("bridge returned nil") == errBridgeNil);
  EXPECT_EQ(errBridgeNil.message(), "bridge returned nil");
}

TEST(NativeBridgeTest, ListingsReadTheirDocuments) {
  NativeBridge bridge;
  // The second album has an empty title and must still be listed.
  photos_test_set_albums(
      "{\"albums\":[{\"id\":\"a1\",\"title\":\"Trip\"},{\"id\":\"a2\","
      "\"title\":\"\"}]}");
  // The total of 7 beside a single asset shows that Total is read from the document, not counted
  // from the list. The text "cloud" becomes the flag true.
  photos_test_set_assets(
      "{\"assets\":[{\"id\":\"x\",\"filename\":\"IMG.HEIC\",\"cloud\":"
      "\"cloud\"}],\"total\":7}");
  photos_test_set_tree(
      "{\"collections\":[{\"id\":\"f/\",\"name\":\"F\",\"kind\":\"folder\","
      "\"children\":[{\"id\":\"f/a\",\"name\":\"A\",\"kind\":\"album\","
      "\"children\":[]}]}]}");

  Result<std::vector<Album>> albums = bridge.ListAlbums();
  ASSERT_TRUE(albums.ok()) << albums.error.message();
  EXPECT_EQ(albums.value, (std::vector<Album>{{"a1", "Trip"}, {"a2", ""}}));

  Result<AssetsResponse> assets = bridge.ListAssets("a1");
  ASSERT_TRUE(assets.ok()) << assets.error.message();
  EXPECT_EQ(assets.value, (AssetsResponse{{{"x", "IMG.HEIC", true}}, 7}));

  Result<std::vector<CollectionNode>> tree = bridge.ListTree();
  ASSERT_TRUE(tree.ok()) << tree.error.message();
  // Compares the whole tree, since the equality of Children walks down to the nested album.
  EXPECT_EQ(tree.value,
            (std::vector<CollectionNode>{
                {"f/", "F", "folder", {{"f/a", "A", "album", {}}}}}));
}

TEST(NativeBridgeTest, NullDocumentsAreBridgeNil) {
  NativeBridge bridge;
  photos_test_set_albums_null();
  photos_test_set_assets_null();
  photos_test_set_tree_null();
  photos_test_set_export_preview_json(nullptr);
  photos_test_set_export_original_json(nullptr);

  EXPECT_TRUE(bridge.ListAlbums().error == errBridgeNil);
  Result<AssetsResponse> assets = bridge.ListAssets("a");
  EXPECT_TRUE(assets.error == errBridgeNil);
  // A failed call leaves the value at its defaults: no assets and a Total of 0.
  EXPECT_EQ(assets.value, AssetsResponse{});
  EXPECT_TRUE(bridge.ListTree().error == errBridgeNil);
  Result<ExportResult> preview = bridge.ExportPreview("a", "/d", 10, 0);
  EXPECT_TRUE(preview.error == errBridgeNil);
  EXPECT_EQ(preview.value, ExportResult{});
  EXPECT_TRUE(bridge.ExportOriginal("a", "/d", 0).error == errBridgeNil);

  // Replaces the null listings with empty ones. The export documents stay null, which is also how
  // the other tests leave them.
  photos_test_set_albums("{\"albums\":[]}");
  photos_test_set_assets("{\"assets\":[]}");
  photos_test_set_tree("{\"collections\":[]}");
}

TEST(NativeBridgeTest, ErrorDocumentsBecomeTheirText) {
  NativeBridge bridge;
  photos_test_set_assets("{\"error\":\"album not found\"}");
  Result<AssetsResponse> assets = bridge.ListAssets("nope");
  EXPECT_EQ(assets.error.message(), "album not found");
  EXPECT_EQ(assets.value, AssetsResponse{});

  // The error comes with a filename and a cloud state, and neither may leak into the value, which
  // has to equal a default ExportResult.
  photos_test_set_export_preview_json(
      "{\"error\":\"write failed\",\"cloud\":\"local\",\"filename\":\"x\"}");
  Result<ExportResult> preview = bridge.ExportPreview("a", "/d", 10, 0);
  EXPECT_EQ(preview.error.message(), "write failed");
  EXPECT_EQ(preview.value, ExportResult{});

  // For malformed JSON the test asks just for a failure and an empty value, not for a particular
  // wording.
  photos_test_set_export_original_json("not json");
  Result<ExportResult> original = bridge.ExportOriginal("a", "/d", 0);
  EXPECT_FALSE(original.ok());
  EXPECT_EQ(original.value, ExportResult{});

  photos_test_set_assets("{\"assets\":[]}");
  photos_test_set_export_preview_json(nullptr);
  photos_test_set_export_original_json(nullptr);
}

TEST(NativeBridgeTest, SuccessfulExportsCarryTheirRecord) {
  NativeBridge bridge;
  photos_test_set_export_preview_json(
      "{\"filename\":\"0003_X.jpg\",\"size\":1280,\"cloud\":\"cloud\"}");
  // An empty "error" text counts as success, just as leaving the key out does in the preview
  // document above.
  photos_test_set_export_original_json(
      "{\"filename\":\"IMG.HEIC\",\"size\":9,\"cloud\":\"local\",\"error\":"
      "\"\"}");
  Result<ExportResult> preview = bridge.ExportPreview("X", "/d", 800, 3);
  ASSERT_TRUE(preview.ok()) << preview.error.message();
  // The size is the document's 1280, not the 800 requested.
  EXPECT_EQ(preview.value, (ExportResult{"0003_X.jpg", 1280, "cloud", ""}));
  Result<ExportResult> original = bridge.ExportOriginal("X", "/d", 3);
  ASSERT_TRUE(original.ok()) << original.error.message();
  EXPECT_EQ(original.value, (ExportResult{"IMG.HEIC", 9, "local", ""}));
  photos_test_set_export_preview_json(nullptr);
  photos_test_set_export_original_json(nullptr);
}

TEST(NativeBridgeTest, BatchCodes) {
  NativeBridge bridge;
  // Different codes for the three batch operations, so that one answering with another's code
  // shows up.
  photos_test_set_export_rc(12);
  photos_test_set_export_originals_rc(0);
  photos_test_set_backup_all_rc(-2);
  Result<int64_t> previews = bridge.ExportAlbumPreviews("a", "/d", 100);
  EXPECT_TRUE(previews.ok());
  EXPECT_EQ(previews.value, 12);
  Result<int64_t> originals = bridge.ExportAlbumOriginals("a", "/d");
  EXPECT_TRUE(originals.ok());
  // Zero is a success that exported nothing, not an error.
  EXPECT_EQ(originals.value, 0);
  Result<int64_t> backup = bridge.BackupAll("/d", 100, true);
  // A negative code becomes the error's text, and the value is 0 instead of -2.
  EXPECT_EQ(backup.value, 0);
  EXPECT_EQ(backup.error.message(),
            "batch export failed: a directory could not be created (-2)");

  struct Case {
    int code;
    const char* text;
  };
  // The remaining codes go through one operation; -9 has no meaning of its own and takes the
  // fallback text, which still shows the number.
  for (const Case& c :
       {Case{-1, "batch export failed: a required argument is missing (-1)"},
        Case{-3, "batch export failed: album not found (-3)"},
        Case{-4, "batch export failed: every attempted asset failed (-4)"},
        Case{-9, "batch export failed: unknown result code (-9)"}}) {
    photos_test_set_export_rc(c.code);
    Result<int64_t> r = bridge.ExportAlbumPreviews("a", "/d", 100);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.error.message(), c.text);
  }
  photos_test_set_export_rc(0);
  photos_test_set_backup_all_rc(0);
}

TEST(NativeBridgeTest, DefaultBridgeIsANativeBridge) {
  // The pointer form of dynamic_cast yields null on a type mismatch, so a wrong type fails the
  // expectation instead of throwing.
  EXPECT_NE(dynamic_cast<NativeBridge*>(&DefaultBridge), nullptr);
  // Cancelling while nothing runs has to return normally; there is no result to check.
  DefaultBridge.Cancel();
}

}  // namespace
}  // namespace photos
