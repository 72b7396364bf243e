// Tests of the bridge's listings over a memory library: the albums, assets
// and tree documents, the fallbacks for missing values, the cloud-status
// decision and the error documents.
#include <chrono>
#include <map>
#include <string>

#include "bridge/bridge_internal.h"
#include "bridge/bridge_test_util.h"
#include "bridge/photokit_bridge.h"

namespace bridge {
namespace {

using platform::MemoryLibrary;
using platform::Value;
using Answer = MemoryLibrary::Answer;

// Creation dates for the test assets; only their order relative to each other matters to the
// listings.
platform::Date At(int seconds) {
  return platform::Date(std::chrono::seconds(seconds));
}

// A resource that is available locally unless told otherwise, so that tests not concerned with the
// cloud status get "local". Passing std::nullopt as the name leaves the resource without a
// filename.
MemoryLibrary::ResourceSpec Resource(
    std::optional<std::string> name,
    Answer available = Answer::Of(Value::Bool(true))) {
  MemoryLibrary::ResourceSpec r;
  r.original_filename = std::move(name);
  r.locally_available = std::move(available);
  return r;
}

using ListingTest = MemoryLibraryTest;

// An album inside a folder is listed flat, in its place between the others, while the folder
// itself and the collection of another kind are left out. A missing title becomes "" here, not the
// "Untitled" of the tree.
TEST_F(ListingTest, AlbumsInLibraryOrderWithEmptyFallbacks) {
  EXPECT_EQ(Take(photos_list_albums_json()), R"({"albums":[]})");
  auto folder = library_->AddFolder({"F/", "Folder"});
  library_->AddAlbum({"A", "Trip"});
  library_->AddAlbum({std::nullopt, std::nullopt}, folder);
  library_->AddAlbum({"C", "Été \"74\""});
  library_->AddOtherCollection({"X", "Smart"});
  EXPECT_EQ(Take(photos_list_albums_json()),
            R"({"albums":[{"id":"A","title":"Trip"},{"id":"","title":""},)"
            R"({"id":"C","title":"Été \"74\""}]})");
}

TEST_F(ListingTest, AssetsOldestFirstWithFilenameFallbacks) {
  auto album = library_->AddAlbum({"A", "Trip"});
  auto add = [&](std::optional<std::string> id, int date,
                 std::vector<MemoryLibrary::ResourceSpec> resources) {
    MemoryLibrary::AssetSpec details;
    details.id = std::move(id);
    details.creation_date = At(date);
    details.resources = std::move(resources);
    library_->AddAsset(album, std::move(details));
  };
  // Added out of date order on purpose: 300, 100, 200, 200 must come back as 100, 200, 200, 300.
  // "late" has two resources, and the filename must be that of the first.
  add("late", 300, {Resource("late.heic"), Resource("late.mov")});
  add("early", 100, {Resource("early.jpg")});
  add("tie-first", 200, {Resource(std::nullopt)});
  add(std::nullopt, 200, {});  // same date: keeps its place after tie-first
  EXPECT_EQ(Take(photos_list_assets_json("A")),
            R"({"assets":[)"
            R"({"id":"early","filename":"early.jpg","cloud":"local"},)"
            R"({"id":"tie-first","filename":"","cloud":"local"},)"
            R"({"id":"","filename":"","cloud":"local"},)"
            R"({"id":"late","filename":"late.heic","cloud":"local"}],)"
            R"("total":4})");

  // With no assets assets_document makes (0 + 4095) / 4096 = 0 ranges, so the text is its head and
  // tail alone, with no stray comma.
  library_->AddAlbum({"E", "Empty"});
  EXPECT_EQ(Take(photos_list_assets_json("E")), R"({"assets":[],"total":0})");
}

// The assets document is written straight from the assets: its text is
// that of the serialized document of the same values, escapes and all, and
// a name that is not UTF-8 fails it whole.
TEST_F(ListingTest, AssetsDocumentIsTheSerializedDocument) {
  auto album = library_->AddAlbum({"A", "Trip"});
  // One name for each kind of text the writer treats differently: quotes and multibyte letters, a
  // tab, an embedded NUL, bare control characters, backslash and slash, a four-byte character and
  // the empty name. The NUL case passes its length, 6, since a plain literal would end at "nul".
  const std::vector<std::string> names = {"Été \"74\".jpg",
                                          "tab\there",
                                          std::string("nul\0in", 6),
                                          "\x01\x1f\x7f",
                                          "back\\slash/",
                                          "\xf0\x9f\x93\xb7.heic",
                                          ""};
  Value assets = Value::NewArray();
  for (size_t i = 0; i < names.size(); ++i) {
    MemoryLibrary::AssetSpec details;
    details.id = "id-" + names[i];
    // Rising dates keep the album's order equal to the order in which the expected entries are
    // appended.
    details.creation_date = At(static_cast<int>(i));
    details.resources = {Resource(names[i])};
    library_->AddAsset(album, std::move(details));
    Value entry = Value::NewDictionary(3);
    entry.Set("id", Value::String("id-" + names[i]));
    entry.Set("filename", Value::String(names[i]));
    entry.Set("cloud", Value::String("local"));
    assets.Append(std::move(entry));
  }
  Value doc = Value::NewDictionary(2);
  doc.Set("assets", std::move(assets));
  doc.Set("total", Value::Int(static_cast<int64_t>(names.size())));
  // Should the reference document itself fail to serialize, the fallback text matches no listing,
  // so the test fails instead of comparing two failures.
  EXPECT_EQ(Take(photos_list_assets_json("A")),
            platform::SerializeJSON(doc).value_or("(not serialized)"));

  // The bad name gets an album of its own, as one invalid text spoils the whole listing: the
  // validating writer refuses it, its range is marked not ok and assets_document returns null. The
  // caller then sees null, not an error document.
  auto bad = library_->AddAlbum({"B", "Bad"});
  MemoryLibrary::AssetSpec details;
  details.id = "x";
  details.resources = {Resource("\xff\xfe.jpg")};
  library_->AddAsset(bad, std::move(details));
  EXPECT_EQ(photos_list_assets_json("B"), nullptr);
}

TEST_F(ListingTest, AssetListingErrors) {
  library_->AddAlbum({"A", "Trip"});
  library_->AddFolder({"F/", "Folder"});
  library_->AddOtherCollection({"X", "Smart"});
  EXPECT_EQ(Take(photos_list_assets_json(nullptr)),
            R"({"error":"album_id is required"})");
  // "F/" and "X" exist but are not albums, and "Trip" is a title, not an identifier. The last two
  // are not UTF-8 and are turned away before any fetch; "A\xc3" must not be cut down to the valid
  // "A".
  for (const char* id : {"nope", "", "F/", "X", "Trip", "\xff\xfe", "A\xc3"}) {
    EXPECT_EQ(Take(photos_list_assets_json(id)),
              R"({"error":"album not found"})")
        << id;
  }
}

// Covers asset_cloud_status_string branch by branch: a cloud identifier that is present and not
// null decides at once; otherwise the first resource's availability does, and an asset without
// resources is local.
TEST_F(ListingTest, CloudStatusDecision) {
  struct Case {
    // Serves as the asset's identifier and as the key its result is found by, so it must differ
    // from case to case.
    const char* id;
    Answer cloud_identifier;
    std::vector<MemoryLibrary::ResourceSpec> resources;
    const char* status;
  };
  auto local = [] { return Resource("r", Answer::Of(Value::Bool(true))); };
  auto remote = [] { return Resource("r", Answer::Of(Value::Bool(false))); };
  std::vector<Case> cases;
  cases.push_back(
      {"cloud-id", Answer::Of(Value::String("C1")), {local()}, "cloud"});
  // An empty string is still not the null object, so it counts as an identifier; without it, the
  // lack of resources would have given "local".
  cases.push_back(
      {"cloud-id-empty-string", Answer::Of(Value::String("")), {}, "cloud"});
  cases.push_back(
      {"cloud-id-null-object", Answer::NullObject(), {local()}, "local"});
  cases.push_back(
      {"cloud-id-nothing-remote", Answer::Nothing(), {remote()}, "cloud"});
  // An exception from the identifier probe is caught and leaves the question open, so these two
  // cases differ only by their resource.
  cases.push_back(
      {"cloud-id-raises-remote", Answer::Raise(), {remote()}, "cloud"});
  cases.push_back(
      {"cloud-id-raises-local", Answer::Raise(), {local()}, "local"});
  cases.push_back({"no-resources", Answer::Nothing(), {}, "local"});
  cases.push_back({"raises-no-resources", Answer::Raise(), {}, "local"});
  // No answer about availability means "cloud", whereas an exception from the same probe, in the
  // next case, means "local".
  cases.push_back({"availability-nothing",
                   Answer::Nothing(),
                   {Resource("r", Answer::Nothing())},
                   "cloud"});
  cases.push_back({"availability-raises",
                   Answer::Nothing(),
                   {Resource("r", Answer::Raise())},
                   "local"});
  // A null object is an answer, unlike Nothing, so it gets past the check that would have returned
  // "cloud".
  cases.push_back({"availability-null-object",
                   Answer::Nothing(),
                   {Resource("r", Answer::NullObject())},
                   "local"});
  cases.push_back({"availability-zero",
                   Answer::Nothing(),
                   {Resource("r", Answer::Of(Value::Int(0)))},
                   "cloud"});
  cases.push_back({"availability-yes-string",
                   Answer::Nothing(),
                   {Resource("r", Answer::Of(Value::String("YES")))},
                   "local"});
  cases.push_back({"availability-array",
                   Answer::Nothing(),
                   {Resource("r", Answer::Of(Value::NewArray()))},
                   "local"});
  // The local resource in second place is not consulted.
  cases.push_back({"first-resource-decides",
                   Answer::Nothing(),
                   {remote(), local()},
                   "cloud"});

  auto album = library_->AddAlbum({"A", "All"});
  for (const Case& c : cases) {
    MemoryLibrary::AssetSpec details;
    details.id = c.id;
    details.cloud_identifier = c.cloud_identifier;
    details.resources = c.resources;
    library_->AddAsset(album, std::move(details));
  }
  // All the cases are listed in one call and matched by identifier, so the check does not depend
  // on the order of assets without dates.
  rapidjson::Document doc = Parse(Take(photos_list_assets_json("A")));
  ASSERT_TRUE(doc.IsObject() && doc["assets"].IsArray());
  std::map<std::string, std::string> status;
  for (const auto& asset : doc["assets"].GetArray()) {
    status[asset["id"].GetString()] = asset["cloud"].GetString();
  }
  // An asset absent from the listing yields an empty status from the map, which equals none of the
  // expected ones and so fails under its case's name.
  for (const Case& c : cases) EXPECT_EQ(status[c.id], c.status) << c.id;
}

// Collections that are neither folder nor album are dropped both inside a folder ("S") and at the
// top ("S2"), without disturbing their neighbours. Albums carry an empty "children" array just as
// empty folders do.
TEST_F(ListingTest, TreeNestsFoldersAndLeavesOutOtherKinds) {
  EXPECT_EQ(Take(photos_list_tree_json()), R"({"collections":[]})");
  auto travel = library_->AddFolder({"T/", "Travel"});
  auto y2020 = library_->AddFolder({"T/2020/", "2020"}, travel);
  library_->AddAlbum({"T/2020/Rome", "Rome"}, y2020);
  library_->AddOtherCollection({"S", "Smart"}, travel);
  library_->AddAlbum({std::nullopt, std::nullopt}, travel);
  library_->AddFolder({std::nullopt, "Empty"});
  library_->AddOtherCollection({"S2", "Top smart"});
  library_->AddAlbum({"Solo", std::nullopt});
  EXPECT_EQ(
      Take(photos_list_tree_json()),
      R"({"collections":[)"
      R"({"id":"T/","name":"Travel","kind":"folder","children":[)"
      R"({"id":"T/2020/","name":"2020","kind":"folder","children":[)"
      R"({"id":"T/2020/Rome","name":"Rome","kind":"album","children":[]}]},)"
      R"({"id":"","name":"Untitled","kind":"album","children":[]}]},)"
      R"({"id":"","name":"Empty","kind":"folder","children":[]},)"
      R"({"id":"Solo","name":"Untitled","kind":"album","children":[]}]})");
}

// Folders 3000 deep, an album at the bottom: the whole tree, level by level.
TEST_F(ListingTest, TreeOfAnyDepth) {
  // collection_to_dict keeps its open folders in a vector, so this depth costs heap and not call
  // stack. The same call also serializes and destroys the nested value, which must bear the depth
  // too.
  constexpr int kDepth = 3000;
  std::shared_ptr<const platform::CollectionList> parent;
  std::string want = R"({"collections":[)";
  for (int i = 0; i < kDepth; ++i) {
    const std::string id = "F" + std::to_string(i) + "/";
    // `parent` is null in the first round, which puts F0/ at the top level; each later folder goes
    // into the one before it.
    parent = library_->AddFolder({id, "F"}, parent);
    want += R"({"id":")" + id + R"(","name":"F","kind":"folder","children":[)";
  }
  library_->AddAlbum({"A", "Bottom"}, parent);
  want += R"({"id":"A","name":"Bottom","kind":"album","children":[]})";
  // Each "]}" closes one folder's "children" array and its object; the one added after the loop
  // closes "collections" and the document.
  for (int i = 0; i < kDepth; ++i) want += "]}";
  want += "]}";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on failure, each well
  // over 100,000 characters.
  EXPECT_TRUE(Take(photos_list_tree_json()) == want);
}

// A library whose fetches fail as an exhausted heap would make them fail.
class ExhaustedLibrary : public MemoryLibrary {
 public:
  platform::FetchResult<platform::AssetCollection> FetchAssetCollections(
      int64_t, int64_t, const platform::FetchOptions*) override {
    throw std::bad_alloc();
  }
  platform::FetchResult<platform::Collection> FetchTopLevelUserCollections(
      const platform::FetchOptions*) override {
    // The handlers for PlatformException in asset_cloud_status_string surround only its own
    // probes, so one raised by a fetch has to be stopped by the catch-all of the listing function.
    throw platform::PlatformException("raised outside a probe");
  }
  platform::FetchResult<platform::AssetCollection>
  FetchAssetCollectionsWithLocalIdentifiers(
      const std::vector<std::string>&, const platform::FetchOptions*) override {
    throw std::bad_alloc();
  }
};

// Each of the three listings meets one of the throwing fetches and must answer null, as callers in
// C cannot catch anything.
TEST(ListingFailureTest, NoExceptionLeavesTheInterface) {
  platform::SetSharedLibraryForTesting(std::make_shared<ExhaustedLibrary>());
  EXPECT_EQ(photos_list_albums_json(), nullptr);
  EXPECT_EQ(photos_list_tree_json(), nullptr);
  EXPECT_EQ(photos_list_assets_json("A"), nullptr);
  // The shared library outlives this test, so the failing one is taken out before another test can
  // list from it.
  platform::SetSharedLibraryForTesting(nullptr);
}

}  // namespace
}  // namespace bridge
