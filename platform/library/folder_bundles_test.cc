// Tests of Photos libraries inside a folder library: a bundle shown as a
// folder of its own folders and albums, its identifiers resolved to them,
// its files never written, and the bundles that cannot be read left out.
#include "platform/library/folder_bundles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/library/folder_library.h"
#include "platform/testing/photos_fixture.h"

namespace platform {
namespace {

using testing::FixtureAsset;
using testing::PhotosFixture;

constexpr char kWeddingUuid[] = "B0000000-0000-4000-8000-000000000001";
// The tests rely on how these begin: the first character names the directory under originals, and
// the first two characters become the original file name, so kEarly is C1.jpg stored in
// originals/C.
constexpr char kEarly[] = "C1000000-0000-4000-8000-000000000001";
constexpr char kLate[] = "C2000000-0000-4000-8000-000000000002";
// The bundle lies directly in the root, so its directory name and the slash are the whole
// identifier of its folder as well as the prefix of everything inside.
constexpr char kPrefix[] = "Photos Library.photoslibrary/";

class FolderBundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/lumaroll_bundles_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    pictures_ = std::string(tmpl) + "/Pictures";
    PhotosFixture::WriteAt(pictures_ + "/Trip/a.jpg", "jpeg");
  }
  void TearDown() override {
    // The root is one level below the temporary directory, so removing the parent takes both.
    std::filesystem::remove_all(std::filesystem::path(pictures_).parent_path());
  }

  // A bundle with the album Wedding (two photos) in the folder Family, and
  // the album Pets (one photo) after it.
  std::string WriteBundle() {
    const std::string root = pictures_ + "/Photos Library.photoslibrary";
    PhotosFixture f(root, testing::Photos11_1Model());
    const int64_t family = f.AddFolder("Family", f.root_folder(), 1);
    const int64_t wedding =
        f.AddAlbum("Wedding", family, 1, 2, false, std::string(kWeddingUuid));
    const int64_t pets = f.AddAlbum("Pets", f.root_folder(), 2);
    // The later photo is added first, with date 300 and member value 200; the early one follows
    // with 200 and 100. A fetch in ascending date order must therefore differ from the order of
    // insertion.
    double date = 300;
    for (const char* uuid : {kLate, kEarly}) {
      FixtureAsset a;
      a.uuid = uuid;
      a.original_filename = std::string(uuid).substr(0, 2) + ".jpg";
      a.date = date;
      date -= 100;
      f.AddMember(wedding, f.AddAsset(a), date);
      f.WriteOriginal(a, "bytes of " + a.original_filename);
    }
    FixtureAsset dog;
    dog.uuid = "D0000000-0000-4000-8000-000000000003";
    dog.original_filename = "dog.jpg";
    f.AddMember(pets, f.AddAsset(dog), 1);
    f.WriteOriginal(dog, "woof");
    // Closed before the caller copies the bundle or records its contents, so the fixture does not
    // change it afterwards.
    f.Close();
    return root;
  }

  // Maps every path below `root` to its bytes. Directories are entered with an empty string, so a
  // file or directory that appears or vanishes also makes two results differ.
  static std::map<std::string, std::string> Contents(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      std::ostringstream bytes;
      if (e.is_regular_file()) bytes << std::ifstream(e.path()).rdbuf();
      out[e.path().string()] = bytes.str();
    }
    return out;
  }

  std::string pictures_;
};

// Keeps the order of the fetch and writes "?" for a missing title, so the number of entries still
// matches.
template <typename T>
std::vector<std::string> TitlesOf(const FetchResult<T>& fetch) {
  std::vector<std::string> out;
  for (const auto& c : fetch) out.push_back(c->LocalizedTitle().value_or("?"));
  return out;
}

template <typename T>
std::vector<std::string> IdsOf(const FetchResult<T>& fetch) {
  std::vector<std::string> out;
  for (const auto& c : fetch) out.push_back(c->LocalIdentifier().value_or("?"));
  return out;
}

TEST_F(FolderBundlesTest, ShowsABundleAsAFolderOfItsOwnAlbums) {
  const std::string bundle = WriteBundle();
  // A copy of it in an album, which makes the album a folder too: the same
  // identifiers inside, told apart by the bundle's.
  const std::string copy = pictures_ + "/Trip/Copy.photoslibrary";
  std::filesystem::copy(bundle, copy, std::filesystem::copy_options::recursive);
  // Taken before any library opens the bundle, as the state to compare with at the end.
  const auto before = Contents(bundle);
  const std::string wedding_id =
      kPrefix + std::string(kWeddingUuid) + "/L0/040";
  const std::string copy_wedding_id =
      "Trip/Copy.photoslibrary/" + std::string(kWeddingUuid) + "/L0/040";
  {
    // The library lives in this inner scope so that it is destroyed before the final comparison,
    // which then also covers what closing it does to the files.
    FolderLibrary library(pictures_, FolderLibrary::RootKind::kChosen);
    FetchResult<AssetCollection> albums = library.FetchAssetCollections(
        kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr);
    // Natural order puts the bundle before Trip, and its folder Family adds no entry here. Trip
    // precedes the albums of its copy because the walk appends a directory's album before it
    // descends. No loose album leads the list, as the root itself holds no asset file.
    EXPECT_EQ(TitlesOf(albums),
              (std::vector<std::string>{"Wedding", "Pets", "Trip", "Wedding",
                                        "Pets"}));
    ASSERT_EQ(albums.count(), 5u);
    EXPECT_EQ(*albums.ObjectAt(0)->LocalIdentifier(), wedding_id);
    EXPECT_TRUE(albums.ObjectAt(1)->LocalIdentifier()->starts_with(kPrefix));
    EXPECT_EQ(*albums.ObjectAt(3)->LocalIdentifier(), copy_wedding_id);

    // The tree: the bundle, titled without its suffix, holds the library's
    // own top level.
    FetchResult<Collection> top = library.FetchTopLevelUserCollections(nullptr);
    // Trip comes twice: a.jpg makes it an album, the readable copy makes it a folder, and the
    // album is put first. Index 2 is therefore the folder.
    EXPECT_EQ(TitlesOf(top),
              (std::vector<std::string>{"Photos Library", "Trip", "Trip"}));
    const auto* trip = dynamic_cast<const CollectionList*>(&*top.ObjectAt(2));
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(
        TitlesOf(library.FetchCollectionsInCollectionList(*trip, nullptr)),
        std::vector<std::string>{"Copy"});
    const auto* shelf = dynamic_cast<const CollectionList*>(&*top.ObjectAt(0));
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(*shelf->LocalIdentifier(), kPrefix);
    FetchResult<Collection> inside =
        library.FetchCollectionsInCollectionList(*shelf, nullptr);
    EXPECT_EQ(TitlesOf(inside), (std::vector<std::string>{"Family", "Pets"}));
    const auto* family =
        dynamic_cast<const CollectionList*>(&*inside.ObjectAt(0));
    ASSERT_NE(family, nullptr);
    EXPECT_TRUE(family->LocalIdentifier()->starts_with(kPrefix));
    // The fixture was given no uuid for Family, so only the two ends of its identifier can be
    // checked.
    EXPECT_TRUE(family->LocalIdentifier()->ends_with("/L0/020"));
    EXPECT_EQ(IdsOf(library.FetchCollectionsInCollectionList(*family, nullptr)),
              std::vector<std::string>{wedding_id});

    // Identifiers resolve to the bundle's albums and assets; its inner
    // directories and the bundle itself are no albums, and the library's
    // own identifiers name nothing here.
    FetchResult<AssetCollection> found =
        library.FetchAssetCollectionsWithLocalIdentifiers(
            {wedding_id, "Trip", kPrefix + std::string("originals/C"),
             "Photos Library.photoslibrary",
             std::string(kWeddingUuid) + "/L0/040"},
            nullptr);
    // Unresolved identifiers are skipped and the rest keep the order of the request. The wedding's
    // identifier cannot be followed as plain directories, so it is split after the bundle's name
    // and the remainder is looked up in the bundle's library. The bundle's bare name has no
    // remainder and yields nothing.
    EXPECT_EQ(TitlesOf(found), (std::vector<std::string>{"Wedding", "Trip"}));
    ASSERT_GE(found.count(), 1u);
    EXPECT_EQ(library.AssetCollectionProblem(*found.FirstObject()),
              std::nullopt);
    const FetchOptions by_date = CreationDateAscending();
    FetchResult<Asset> photos =
        library.FetchAssetsInAssetCollection(*found.FirstObject(), &by_date);
    const std::string early_id = kPrefix + std::string(kEarly) + "/L0/001";
    const std::string late_id = kPrefix + std::string(kLate) + "/L0/001";
    EXPECT_EQ(IdsOf(photos), (std::vector<std::string>{early_id, late_id}));
    ASSERT_EQ(photos.count(), 2u);
    const auto resources = library.AssetResourcesForAsset(*photos.ObjectAt(0));
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->OriginalFilename(), "C1.jpg");
    // The file on disk is named by the uuid, while the original name, C1.jpg, is reported
    // separately.
    EXPECT_EQ(resources[0]->Data().path,
              bundle + "/originals/C/" + kEarly + ".jpeg");
    EXPECT_EQ(photos.ObjectAt(0)->Data().path, resources[0]->Data().path);

    FetchResult<AssetCollection> copied =
        library.FetchAssetCollectionsWithLocalIdentifiers({copy_wedding_id},
                                                          nullptr);
    ASSERT_EQ(copied.count(), 1u);
    FetchResult<Asset> copied_photos =
        library.FetchAssetsInAssetCollection(*copied.FirstObject(), &by_date);
    ASSERT_EQ(copied_photos.count(), 2u);
    // The identifiers inside both bundles are equal, so this shows that the copy is read by its
    // own library, opened by path, and not by the first one's.
    EXPECT_EQ(copied_photos.ObjectAt(0)->Data().path,
              copy + "/originals/C/" + kEarly + ".jpeg");

    // The last identifier names a real file with an asset's extension, yet directories are not
    // followed into a bundle and its library knows no such identifier.
    EXPECT_EQ(IdsOf(library.FetchAssetsWithLocalIdentifiers(
                  {late_id, "Trip/a.jpg", std::string(kEarly) + "/L0/001",
                   kPrefix + std::string("originals/C/") + kEarly + ".jpeg"},
                  nullptr)),
              (std::vector<std::string>{late_id, "Trip/a.jpg"}));
  }
  EXPECT_EQ(Contents(bundle), before) << "the bundle was written";
}

TEST_F(FolderBundlesTest, LeavesOutTheBundlesItCannotRead) {
  // Photos 4, a damaged database, a bundle only by its name, one of an
  // unknown layout; and a directory holding nothing but one of them, an
  // empty album as ever.
  PhotosFixture::WriteAt(pictures_ + "/Old.photoslibrary/database/photos.db",
                         "old");
  // This directory lacks the suffix, so only its contents mark it as a library. Taken for an
  // ordinary directory, it would show up among the albums below.
  PhotosFixture::WriteAt(pictures_ + "/Copy/database/Photos.sqlite", "db");
  PhotosFixture::WriteAt(pictures_ + "/Copy/originals/0/x.jpg", "x");
  PhotosFixture::WriteAt(pictures_ + "/Mac.photoslibrary/originals/0/x.jpeg",
                         "x");
  {
    PhotosFixture empty(pictures_ + "/Holder/Empty.photoslibrary",
                        testing::Photos8Model());
    // The database stays a valid one but lacks a table, which makes its layout unknown.
    ASSERT_TRUE(empty.Exec("DROP TABLE ZGENERICALBUM"));
    empty.Close();
  }
  FolderLibrary library(pictures_, FolderLibrary::RootKind::kChosen);
  // With its only bundle left out, Holder has neither assets nor subdirectories, and such a
  // directory counts as an album.
  EXPECT_EQ(
      TitlesOf(library.FetchAssetCollections(
          kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr)),
      (std::vector<std::string>{"Holder", "Trip"}));
  // Each title comes once, since neither directory has a subdirectory left that would make it a
  // folder too.
  EXPECT_EQ(TitlesOf(library.FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{"Holder", "Trip"}));
  // The other three lead through bundles without a readable library, so the lookup ends there and
  // does not fall back to the directories inside.
  EXPECT_EQ(TitlesOf(library.FetchAssetCollectionsWithLocalIdentifiers(
                {"Holder", "Copy/originals/0", "Mac.photoslibrary/originals/0",
                 "Holder/Empty.photoslibrary/A/L0/040"},
                nullptr)),
            std::vector<std::string>{"Holder"});
}

}  // namespace
}  // namespace platform
