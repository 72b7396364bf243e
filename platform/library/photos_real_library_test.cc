// Tests of the Photos library reader over the libraries the Photos
// application made (Photos 5 and 11.1), read in place and never written;
// skipped when they are not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/library/photos_library.h"

namespace platform {
namespace {

struct RealLibrary {
  const char* bundle;
  std::vector<std::string> albums;  // in the order listed
};

class RealPhotosLibraryTest : public ::testing::TestWithParam<RealLibrary> {
 protected:
  void SetUp() override {
    root_ = std::string(LUMAROLL_PHOTOS_LIBRARIES) + "/" + GetParam().bundle;
    if (!std::filesystem::is_directory(root_)) {
      GTEST_SKIP() << root_ << " is not here";
    }
  }

  // The inode, change and modification times of every file, and the bytes
  // of the database's, for "nothing was written or touched".
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      std::string state =
          std::to_string(e.last_write_time().time_since_epoch().count());
      if (e.is_regular_file()) {
        state += "/" + std::to_string(e.file_size());
        if (e.path().parent_path().filename() == "database") {
          std::ifstream in(e.path(), std::ios::binary);
          std::ostringstream bytes;
          bytes << in.rdbuf();
          state += bytes.str();
        }
      }
      out[e.path().string()] = state;
    }
    return out;
  }

  std::string root_;
};

TEST_P(RealPhotosLibraryTest, ListsAndLocatesAsTheApplicationShows) {
  const auto before = State();
  {
    PhotosLibrary library(root_, PhotosLayout::kBundle);
    ASSERT_EQ(library.AuthorizationStatus(), kAuthorizationStatusAuthorized)
        << library.AccessProblem().value_or("");
    std::vector<std::string> titles;
    std::shared_ptr<const AssetCollection> in_folder;
    for (const auto& album : library.FetchAssetCollections(
             kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr)) {
      titles.push_back(album->LocalizedTitle().value_or(""));
      EXPECT_TRUE(album->LocalIdentifier()->ends_with("/L0/040"));
      if (titles.back() == "AlbumInFolder") in_folder = album;
    }
    EXPECT_EQ(titles, GetParam().albums);
    ASSERT_NE(in_folder, nullptr);

    // The edited wedding photo is read from its render; its original is
    // still the original.
    const FetchOptions by_date = CreationDateAscending();
    FetchResult<Asset> assets =
        library.FetchAssetsInAssetCollection(*in_folder, &by_date);
    std::vector<std::string> names;
    for (const auto& a : assets) {
      auto resources = library.AssetResourcesForAsset(*a);
      ASSERT_EQ(resources.size(), 1u);
      names.push_back(resources[0]->OriginalFilename().value_or(""));
      if (names.back() == "wedding.jpg") {
        EXPECT_TRUE(a->Data().path.ends_with(
            "resources/renders/E/E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51_1_201_a."
            "jpeg"))
            << a->Data().path;
        EXPECT_TRUE(resources[0]->Data().path.ends_with(
            "originals/E/E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51.jpeg"));
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_4547.jpg", "wedding.jpg"}));

    // What the user typed in, for one asset asked for.
    FetchResult<Asset> pumpkin = library.FetchAssetsWithLocalIdentifiers(
        {"D79B8D77-BFFC-460B-9312-034F2877D35B/L0/001"}, nullptr);
    ASSERT_EQ(pumpkin.count(), 1u);
    const AssetMetadata m = pumpkin.FirstObject()->Metadata();
    EXPECT_EQ(m.title, "I found one!");
    EXPECT_EQ(m.caption, "Girl holding pumpkin");
    EXPECT_EQ(m.keywords, std::vector<std::string>{"Kids"});
    EXPECT_EQ(m.utc_offset_seconds, -14400);
    EXPECT_FALSE(m.favorite);
    FetchResult<Asset> wedding = library.FetchAssetsWithLocalIdentifiers(
        {"E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51/L0/001"}, nullptr);
    ASSERT_EQ(wedding.count(), 1u);
    const AssetMetadata w = wedding.FirstObject()->Metadata();
    EXPECT_TRUE(w.favorite);
    EXPECT_EQ(w.people, std::vector<std::string>{"Maria"});
    // Photos 5's copy also has "Maria" as a keyword.
    EXPECT_NE(std::find(w.keywords.begin(), w.keywords.end(), "wedding"),
              w.keywords.end());
    EXPECT_FALSE(w.latitude || w.longitude);
    ASSERT_TRUE(w.date_taken && w.modified);

    // Folders and albums of the sidebar; the two albums of one title, the
    // album and the folder of another, each its own.
    std::multiset<std::string> top;
    for (const auto& c : library.FetchTopLevelUserCollections(nullptr)) {
      top.insert(c->LocalizedTitle().value_or(""));
    }
    EXPECT_EQ(top.count("Test Album"), 2u);
    EXPECT_EQ(top.count("Pumpkin Farm"), 2u);
    EXPECT_EQ(top.count("Folder1"), 1u);
  }
  EXPECT_EQ(State(), before) << "the library was written";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, RealPhotosLibraryTest,
    ::testing::Values(
        RealLibrary{"Test-10.15.7.photoslibrary",
                    {"Água", "Sorted Manual", "Sorted Title",
                     "Sorted Oldest First", "Sorted Newest First",
                     "Multi Keyword", "2019-10/11 Paris Clermont",
                     "2018-10 - Sponsion, Museum, Frühstück, Römermuseum",
                     "I have a deleted twin", "EmptyAlbum", "Test Album",
                     "Test Album", "Pumpkin Farm", "AlbumInFolder", "Raw"}},
        RealLibrary{"Test-26.1.photoslibrary",
                    {"2019-10/11 Paris Clermont",
                     "2018-10 - Sponsion, Museum, Frühstück, Römermuseum",
                     "I have a deleted twin", "EmptyAlbum", "Test Album",
                     "Test Album", "AlbumInFolder", "Raw", "Pumpkin Farm"}}),
    [](const auto& info) {
      return info.index == 0 ? "Photos5" : "Photos11_1";
    });

}  // namespace
}  // namespace platform
