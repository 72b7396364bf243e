// Tests of the folder library on temporary trees: which directories become
// albums and folders, their order, identifiers and titles, hidden entries,
// links and link cycles, asset files, creation-date order, authorization and
// lookups by identifier.
#include "platform/library/folder_library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/library/library_names.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// "id|title" of a collection, "-" for an absent value, with a "/" suffix
// for folders: what a test compares.
std::string Describe(const Collection& c) {
  std::string out = c.LocalIdentifier().value_or("-") + "|" +
                    c.LocalizedTitle().value_or("-");
  if (dynamic_cast<const CollectionList*>(&c)) out += "|folder";
  return out;
}

template <typename T>
std::vector<std::string> Describe(const FetchResult<T>& fetch) {
  std::vector<std::string> out;
  for (const auto& c : fetch) out.push_back(Describe(*c));
  return out;
}

std::vector<std::string> AssetIds(const FetchResult<Asset>& fetch) {
  std::vector<std::string> out;
  for (const auto& a : fetch) out.push_back(a->LocalIdentifier().value_or("-"));
  return out;
}

class FolderLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VIPS_INIT("folder_library_test"), 0);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/folder_library_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/Pictures";
    fs::create_directory(root_);
    library_ = std::make_unique<FolderLibrary>(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void Dir(const std::string& rel) {
    fs::create_directories(root_ + "/" + rel);
  }
  void File(const std::string& rel, const std::string& bytes = "") {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  void Link(const std::string& target, const std::string& rel) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + rel).c_str()), 0);
  }
  void SetMtime(const std::string& rel, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/" + rel).c_str(), times, 0), 0);
  }
  // A small JPEG made by libvips, with the given EXIF date fields.
  void Jpeg(const std::string& rel, const char* original,
            const char* date_time) {
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 4, 4, "bands", 3, nullptr), 0);
    VipsImage* copy = nullptr;
    ASSERT_EQ(vips_copy(black, &copy, nullptr), 0);
    if (original)
      vips_image_set_string(copy, "exif-ifd2-DateTimeOriginal", original);
    if (date_time) vips_image_set_string(copy, "exif-ifd0-DateTime", date_time);
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    EXPECT_EQ(vips_jpegsave(copy, (root_ + "/" + rel).c_str(), nullptr), 0)
        << vips_error_buffer();
    g_object_unref(copy);
    g_object_unref(black);
  }

  FetchResult<AssetCollection> Albums() {
    return library_->FetchAssetCollections(kAssetCollectionTypeAlbum,
                                           kAssetCollectionSubtypeAny, nullptr);
  }
  FetchResult<AssetCollection> Album(const std::string& id) {
    return library_->FetchAssetCollectionsWithLocalIdentifiers({id}, nullptr);
  }
  FetchResult<Asset> AssetsOf(const std::string& album_id) {
    auto album = Album(album_id);
    EXPECT_EQ(album.count(), 1u) << album_id;
    if (album.count() == 0) return {};
    FetchOptions oldest_first = CreationDateAscending();
    return library_->FetchAssetsInAssetCollection(*album.FirstObject(),
                                                  &oldest_first);
  }
  // The collections of the folder `id` (found among the top-level
  // collections and their descendants).
  FetchResult<Collection> ChildrenOf(const std::string& id) {
    std::vector<std::shared_ptr<const Collection>> pending;
    for (const auto& c : library_->FetchTopLevelUserCollections(nullptr)) {
      pending.push_back(c);
    }
    while (!pending.empty()) {
      auto c = pending.back();
      pending.pop_back();
      auto* folder = dynamic_cast<const CollectionList*>(c.get());
      if (folder == nullptr) continue;
      auto children =
          library_->FetchCollectionsInCollectionList(*folder, nullptr);
      if (c->LocalIdentifier() == id) return children;
      for (const auto& child : children) pending.push_back(child);
    }
    ADD_FAILURE() << "no folder " << id;
    return {};
  }

  std::string base_;
  std::string root_;
  std::unique_ptr<FolderLibrary> library_;
};

TEST_F(FolderLibraryTest, DirectoriesBecomeAlbumsAndFoldersInNaturalOrder) {
  File("Travel/a.jpg");
  File("Travel/Trip/b.jpg");
  Dir("Travel/Day 10");
  File("Travel/Day 2/x.png");
  File("Travel/.cache/c.jpg");
  File("Travel/Trip/.thumbs/t.jpg");
  Dir("Empty");
  File("Notes/readme.txt");
  File("Family/Kids/d.jpg");
  File(".hidden/e.jpg");
  File("readme.txt");  // not an asset: the root forms no album

  EXPECT_EQ(Describe(library_->FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{"Empty|Empty", "Family/|Family|folder",
                                      "Notes|Notes", "Travel|Travel",
                                      "Travel/|Travel|folder"}));
  EXPECT_EQ(
      Describe(ChildrenOf("Travel/")),
      (std::vector<std::string>{"Travel/Day 2|Day 2", "Travel/Day 10|Day 10",
                                "Travel/Trip|Trip"}));
  EXPECT_EQ(Describe(ChildrenOf("Family/")),
            (std::vector<std::string>{"Family/Kids|Kids"}));
  // Depth first, the album of a mixed directory before the albums below it.
  EXPECT_EQ(
      Describe(Albums()),
      (std::vector<std::string>{
          "Empty|Empty", "Family/Kids|Kids", "Notes|Notes", "Travel|Travel",
          "Travel/Day 2|Day 2", "Travel/Day 10|Day 10", "Travel/Trip|Trip"}));
  EXPECT_EQ(AssetIds(AssetsOf("Travel")),
            (std::vector<std::string>{"Travel/a.jpg"}));
  EXPECT_EQ(AssetIds(AssetsOf("Notes")), std::vector<std::string>{});
  EXPECT_EQ(Album(".").count(), 0u);
}

TEST_F(FolderLibraryTest, LoosePhotosFormTheFirstAlbumTitledAfterTheRoot) {
  File("b.jpg");
  File("a 10.png");
  File("a 2.heic");
  File(".hidden.jpg");
  File("notes.txt");
  File("Trip/c.jpg");
  SetMtime("b.jpg", 1000);
  SetMtime("a 10.png", 1000);
  SetMtime("a 2.heic", 1000);

  EXPECT_EQ(Describe(library_->FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{".|Pictures", "Trip|Trip"}));
  EXPECT_EQ(Describe(Albums()),
            (std::vector<std::string>{".|Pictures", "Trip|Trip"}));
  EXPECT_EQ(Describe(Album(".")), std::vector<std::string>{".|Pictures"});
  auto assets = AssetsOf(".");
  EXPECT_EQ(AssetIds(assets),
            (std::vector<std::string>{"a 2.heic", "a 10.png", "b.jpg"}));
  ASSERT_EQ(assets.count(), 3u);
  EXPECT_EQ(assets.ObjectAt(2)->Data().path, root_ + "/b.jpg");
  // Each identifier is looked up again as the file in the root.
  EXPECT_EQ(AssetIds(library_->FetchAssetsWithLocalIdentifiers(
                {"b.jpg", "a 2.heic", "notes.txt", ".hidden.jpg", "./b.jpg"},
                nullptr)),
            (std::vector<std::string>{"b.jpg", "a 2.heic"}));

  // The root's name is its last component once "." and ".." are resolved.
  fs::create_directory(base_ + "/x");
  for (const std::string& root :
       {root_ + "/", root_ + "/.", base_ + "/x/../Pictures/./"}) {
    FolderLibrary library(root);
    const auto top = Describe(library.FetchTopLevelUserCollections(nullptr));
    ASSERT_FALSE(top.empty()) << root;
    EXPECT_EQ(top.front(), ".|Pictures") << root;
  }
}
TEST_F(FolderLibraryTest, AssetFilesByExtension) {
  for (const char* name :
       {"a.JPG", "b.jpeg", "c.HeIc", "d.mov", "e.dng", "f.cr3", "g.webp",
        "h.tiff", "i.mkv", "j.jxl", "k.3gp", "l.jfif", "m.jpe"}) {
    EXPECT_TRUE(FolderLibrary::IsAssetFileName(name)) << name;
  }
  for (const char* name : {"a.xmp", "b.aae", "c.json", "noext", "d.tar.gz",
                           "jpg", "e.jpg.txt", "f."}) {
    EXPECT_FALSE(FolderLibrary::IsAssetFileName(name)) << name;
  }
  File("Trip/2.JPG");
  File("Trip/10.mov");
  File("Trip/1.xmp");
  File("Trip/.3.jpg");
  Dir("Trip/4.jpg");  // a directory, not a file
  SetMtime("Trip/2.JPG", 1000);
  SetMtime("Trip/10.mov", 1000);
  auto assets = AssetsOf("Trip");
  EXPECT_EQ(AssetIds(assets),
            (std::vector<std::string>{"Trip/2.JPG", "Trip/10.mov"}));
  ASSERT_EQ(assets.count(), 2u);
  auto resources = library_->AssetResourcesForAsset(*assets.ObjectAt(0));
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0]->OriginalFilename(), "2.JPG");
  EXPECT_EQ(resources[0]->Data().path, root_ + "/Trip/2.JPG");
  EXPECT_EQ(assets.ObjectAt(0)->Data().path, root_ + "/Trip/2.JPG");
  EXPECT_EQ(assets.ObjectAt(0)->PerformSelector(kSelectorCloudIdentifier),
            std::nullopt);
  auto available = resources[0]->PerformSelector(kSelectorIsLocallyAvailable);
  ASSERT_TRUE(available.has_value());
  EXPECT_TRUE(available->BoolValue());
}

TEST_F(FolderLibraryTest, CreationDateFromExifThenModificationTime) {
  // Oldest to newest: b (DateTime only), a (DateTimeOriginal wins over a
  // later DateTime), d and c (modification times), then "e 2" and "e 10"
  // sharing one date and ordered by name.
  Jpeg("Trip/a.jpg", "2015:06:01 10:00:00", "2030:01:01 00:00:00");
  Jpeg("Trip/b.jpg", nullptr, "2012:03:04 05:06:07");
  Jpeg("Trip/c.jpg", nullptr, nullptr);
  File("Trip/d.mov", "not an image");
  Jpeg("Trip/e 10.jpg", "2024:01:01 00:00:00", nullptr);
  Jpeg("Trip/e 2.jpg", "2024:01:01 00:00:00", nullptr);
  SetMtime("Trip/a.jpg", 100);
  SetMtime("Trip/b.jpg", 100);
  SetMtime("Trip/c.jpg", 1700000000);  // 2023
  SetMtime("Trip/d.mov", 1600000000);  // 2020
  EXPECT_EQ(AssetIds(AssetsOf("Trip")),
            (std::vector<std::string>{"Trip/b.jpg", "Trip/a.jpg", "Trip/d.mov",
                                      "Trip/c.jpg", "Trip/e 2.jpg",
                                      "Trip/e 10.jpg"}));
}

TEST_F(FolderLibraryTest, LinksAreFollowedButCyclesAreNotEntered) {
  File("Travel/a.jpg");
  File("Travel/Trip/b.jpg");
  Link("Travel/Trip", "Shortcut");    // a link to a directory
  Link("../..", "Travel/Trip/loop");  // back to the root
  Link(".", "Travel/Trip/self");
  Link("../a.jpg", "Travel/Trip/linked.jpg");  // a link to a file
  Link("nowhere.jpg", "Travel/Trip/broken.jpg");
  SetMtime("Travel/a.jpg", 1000);
  SetMtime("Travel/Trip/b.jpg", 1000);

  EXPECT_EQ(Describe(library_->FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{"Shortcut|Shortcut", "Travel|Travel",
                                      "Travel/|Travel|folder"}));
  EXPECT_EQ(Describe(Albums()),
            (std::vector<std::string>{"Shortcut|Shortcut", "Travel|Travel",
                                      "Travel/Trip|Trip"}));
  EXPECT_EQ(Describe(ChildrenOf("Travel/")),
            (std::vector<std::string>{"Travel/Trip|Trip"}));
  EXPECT_EQ(
      AssetIds(AssetsOf("Shortcut")),
      (std::vector<std::string>{"Shortcut/b.jpg", "Shortcut/linked.jpg"}));
  // Paths through a cycle name nothing the library lists.
  EXPECT_EQ(Album("Travel/Trip/loop/Travel").count(), 0u);
  EXPECT_EQ(
      library_
          ->FetchAssetsWithLocalIdentifiers({"Travel/Trip/self/b.jpg"}, nullptr)
          .count(),
      0u);
}

TEST_F(FolderLibraryTest, NamesThatAreNotUtf8AreEscapedAndLookedUpAgain) {
  File("Caf\xe9/sub/x.jpg");
  File("Caf\xe9/y.jpg");
  File("ok/f\xfe 100%.jpg");
  File("ok/\xc3\xa9t\xe9.jpg");  // a valid sequence, then a Latin-1 byte
  File("\xff.jpg");              // a loose photo
  File("50%/z.jpg");             // valid UTF-8 keeps its "%"
  EXPECT_EQ(Describe(library_->FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{".|Pictures", "50%|50%", ".Caf%E9|Caf%E9",
                                      ".Caf%E9/|Caf%E9|folder", "ok|ok"}));
  EXPECT_EQ(Describe(ChildrenOf(".Caf%E9/")),
            std::vector<std::string>{".Caf%E9/sub|sub"});
  EXPECT_EQ(Describe(Albums()),
            (std::vector<std::string>{".|Pictures", "50%|50%", ".Caf%E9|Caf%E9",
                                      ".Caf%E9/sub|sub", "ok|ok"}));
  EXPECT_EQ(AssetIds(AssetsOf(".")), std::vector<std::string>{".%FF.jpg"});
  EXPECT_EQ(AssetIds(AssetsOf(".Caf%E9/sub")),
            std::vector<std::string>{".Caf%E9/sub/x.jpg"});
  auto assets = AssetsOf("ok");
  ASSERT_EQ(assets.count(), 2u);
  std::vector<std::string> ids = AssetIds(assets);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ok/.f%FE 100%25.jpg",
                                           "ok/.\xc3\xa9t%E9.jpg"}));
  for (const auto& asset : assets) {
    // The identifier finds the real file again; the original file name is
    // the escaped text without the leading ".".
    auto again = library_->FetchAssetsWithLocalIdentifiers(
        {*asset->LocalIdentifier()}, nullptr);
    ASSERT_EQ(again.count(), 1u) << *asset->LocalIdentifier();
    EXPECT_EQ(again.FirstObject()->Data().path, asset->Data().path);
    auto resources = library_->AssetResourcesForAsset(*asset);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ("ok/." + resources[0]->OriginalFilename().value_or("-"),
              *asset->LocalIdentifier());
  }
  EXPECT_TRUE(fs::exists(assets.ObjectAt(0)->Data().path));

  // Only the exact escape of a name that is not UTF-8 is accepted.
  for (const char* id : {".Caf%e9", ".Caf%E", ".Caf%G9", ".Caf\xe9", "Caf\xe9",
                         ".Cafe", ".Caf%E9%2Fsub", ".Caf%E9%00", ".%2ECaf%E9",
                         ".Caf%25E9", ".50%25", ".%35%30%25"}) {
    EXPECT_EQ(Album(id).count(), 0u) << id;
  }
}

// A tab or a line break in a name would split a listing's line or field:
// such names get escaped identifiers, which find the real files again, and
// keep their own names as titles and original file names.
TEST_F(FolderLibraryTest, NamesWithControlCharactersGetEscapedIdentifiers) {
  File("Tab\there/x\ty.jpg");
  File("Two\nlines/sub/z.jpg");
  File("Two\nlines/w.jpg");
  EXPECT_EQ(Describe(library_->FetchTopLevelUserCollections(nullptr)),
            (std::vector<std::string>{".Tab%09here|Tab\there",
                                      ".Two%0Alines|Two\nlines",
                                      ".Two%0Alines/|Two\nlines|folder"}));
  EXPECT_EQ(Describe(ChildrenOf(".Two%0Alines/")),
            std::vector<std::string>{".Two%0Alines/sub|sub"});
  EXPECT_EQ(Describe(Albums()),
            (std::vector<std::string>{".Tab%09here|Tab\there",
                                      ".Two%0Alines|Two\nlines",
                                      ".Two%0Alines/sub|sub"}));
  auto assets = AssetsOf(".Tab%09here");
  EXPECT_EQ(AssetIds(assets),
            std::vector<std::string>{".Tab%09here/.x%09y.jpg"});
  ASSERT_EQ(assets.count(), 1u);
  EXPECT_EQ(assets.FirstObject()->Data().path, root_ + "/Tab\there/x\ty.jpg");
  auto resources = library_->AssetResourcesForAsset(*assets.FirstObject());
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0]->OriginalFilename(), "x\ty.jpg");
  auto again = library_->FetchAssetsWithLocalIdentifiers(
      {".Tab%09here/.x%09y.jpg", ".Two%0Alines/sub/z.jpg"}, nullptr);
  ASSERT_EQ(again.count(), 2u);
  EXPECT_EQ(again.ObjectAt(1)->Data().path, root_ + "/Two\nlines/sub/z.jpg");
  // The raw names are not identifiers of anything listed.
  EXPECT_EQ(Album("Tab\there").count(), 0u);
  EXPECT_EQ(
      library_
          ->FetchAssetsWithLocalIdentifiers({".Tab%09here/x\ty.jpg"}, nullptr)
          .count(),
      0u);
}

TEST(LibraryNames, EscapeAndReadBack) {
  struct Case {
    std::string name, component, title;
  };
  for (const Case& c : std::vector<Case>{
           {"Trip", "Trip", "Trip"},
           {"100%", "100%", "100%"},
           {"Caf\xe9", ".Caf%E9", "Caf%E9"},
           {"\xe9%", ".%E9%25", "%E9%25"},
           {"\xf0\x9f\x98\x80\xf0\x9f", ".\xf0\x9f\x98\x80%F0%9F",
            "\xf0\x9f\x98\x80%F0%9F"},
           {"\xed\xa0\x80", ".%ED%A0%80", "%ED%A0%80"},  // a surrogate
           {"\xc0\xaf", ".%C0%AF", "%C0%AF"},            // an overlong "/"
           // Characters that would break a listing's line or field: the
           // identifier is escaped, the title stays the name.
           {"a\tb", ".a%09b", "a\tb"},
           {"line\nbreak\r", ".line%0Abreak%0D", "line\nbreak\r"},
           {"del\x7f", ".del%7F", "del\x7f"},
           {"nel\xc2\x85", ".nel%C2%85", "nel\xc2\x85"},          // U+0085
           {"ls\xe2\x80\xa8", ".ls%E2%80%A8", "ls\xe2\x80\xa8"},  // U+2028
           {"nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0"},      // printable
           {"\xff\t%", ".%FF%09%25", "%FF%09%25"},
       }) {
    EXPECT_EQ(NameComponent(c.name), c.component);
    EXPECT_EQ(NameTitle(c.name), c.title);
    EXPECT_EQ(NameOfComponent(c.component), c.name);
  }
  for (const std::string& component : std::vector<std::string>{
           "", ".", "..", ".hidden", ".%2E", ".%2E%FF", ".%FF%2F", ".%FF%00",
           ".%ff", ".%F", ".%", std::string("a\0b", 3), "\xff",
           // A raw control character names nothing listed, nor does an
           // escape of text that needs none.
           "a\tb", ".a\tb", ".a%0ab", ".%41", ".a%09b\n"}) {
    EXPECT_EQ(NameOfComponent(component), std::nullopt) << component;
  }
}

TEST_F(FolderLibraryTest, LookupsByIdentifierNameOnlyWhatIsListed) {
  File("top.jpg");
  File("Travel/Trip/a.jpg");
  File("Travel/b.jpg");
  File("Travel/.hidden/c.jpg");
  File(".hidden/x/c.jpg");
  File("Travel/Trip/notes.txt");
  File("../outside/d.jpg");  // beside the root, in the test's own folder
  File("../outside/Album/e.jpg");
  Link("Travel/Trip", "Link");  // inside the library
  Link("../outside", "Out");    // a link the user placed to elsewhere
  EXPECT_EQ(Describe(Album("Travel/Trip")),
            std::vector<std::string>{"Travel/Trip|Trip"});
  EXPECT_EQ(AssetIds(library_->FetchAssetsWithLocalIdentifiers(
                {"Travel/Trip/a.jpg", "Travel/b.jpg", "top.jpg", "Link/a.jpg",
                 "Out/d.jpg"},
                nullptr)),
            (std::vector<std::string>{"Travel/Trip/a.jpg", "Travel/b.jpg",
                                      "top.jpg", "Link/a.jpg", "Out/d.jpg"}));

  std::vector<std::string> hostile = {
      "", "../x", "/etc", "a/../../b", ".hidden/x", ".hidden/x/c.jpg",
      "Travel/.hidden", "Travel/.hidden/c.jpg", "../outside",
      "../outside/d.jpg",
      // ".." after a linked directory would
      // be taken from the link's target.
      "Link/..", "Link/../b.jpg", "Link/../../top.jpg", "Out/..",
      "Out/../outside/d.jpg", "Out/../Pictures/top.jpg", "Link/.",
      "Link/./a.jpg", "Travel/Trip/..", "Travel/..", "Travel/../top.jpg",
      ".%2E/outside/d.jpg", "Travel/.%2E%2E", "./top.jpg", "Travel/",
      "Travel//Trip", "Travel/./Trip", "Travel/Trip/", "Travel/Trip/../Trip",
      "top.jpg", std::string("Travel\0/Trip", 12),
      std::string("Travel/Trip/a.jpg\0", 18), root_ + "/Travel/Trip",
      "Travel/Trip/a.jpg", "Travel/Trip/notes.txt", "Travel/Trip/missing.jpg",
      "Travel/Trip/\xff.jpg"};
  for (const std::string& id : hostile) {
    // An asset identifier is no album, and every other name is neither.
    EXPECT_EQ(Album(id).count(), 0u) << id;
    if (id == "Travel/Trip/a.jpg" || id == "top.jpg") continue;
    EXPECT_EQ(library_->FetchAssetsWithLocalIdentifiers({id}, nullptr).count(),
              0u)
        << id;
  }
  // "Travel" is an album (it holds b.jpg); "Travel/Trip" is not an asset.
  EXPECT_EQ(Album("Travel").count(), 1u);
  EXPECT_EQ(Album("Out/Album").count(), 1u);
  EXPECT_EQ(library_->FetchAssetsWithLocalIdentifiers({"Travel/Trip"}, nullptr)
                .count(),
            0u);
}

TEST_F(FolderLibraryTest, TreesAsDeepAsPathsAllowAreWalked) {
  std::string rel = "d";
  int levels = 1;
  // The file's path, "/" and its NUL included, must fit PATH_MAX.
  while (root_.size() + rel.size() + std::strlen("//d/x.jpg") < PATH_MAX) {
    rel += "/d";
    ++levels;
  }
  // One directory at a time, each made relative to the one above.
  int dir = open(root_.c_str(), O_DIRECTORY);
  for (int i = 0; i < levels && dir >= 0; ++i) {
    ASSERT_EQ(mkdirat(dir, "d", 0755), 0) << i;
    const int below = openat(dir, "d", O_DIRECTORY);
    close(dir);
    dir = below;
  }
  ASSERT_GE(dir, 0);
  close(openat(dir, "x.jpg", O_CREAT | O_WRONLY, 0644));
  close(dir);
  EXPECT_EQ(Describe(Albums()), std::vector<std::string>{rel + "|d"});
  EXPECT_EQ(AssetIds(AssetsOf(rel)), std::vector<std::string>{rel + "/x.jpg"});
  // Folder by folder down from the top: one folder per level, then the album.
  int depth = 0;
  auto level = library_->FetchTopLevelUserCollections(nullptr);
  while (level.count() == 1) {
    auto* folder = dynamic_cast<const CollectionList*>(level.ObjectAt(0).get());
    if (folder == nullptr) break;
    ++depth;
    level = library_->FetchCollectionsInCollectionList(*folder, nullptr);
  }
  EXPECT_EQ(depth, levels - 1);
  EXPECT_EQ(Describe(level), std::vector<std::string>{rel + "|d"});
}

// 300 levels of 30-byte names, paths past twice PATH_MAX, with a photo every
// 60 levels: every album is listed and looked up, every photo found, and
// the folders lead down to the last album.
TEST_F(FolderLibraryTest, TreesDeeperThanPathsAllowAreWalked) {
  constexpr int kLevels = 300, kEvery = 60;
  const std::string name = "a-folder-name-of-thirty-bytes-";
  ASSERT_EQ(name.size(), 30u);
  std::vector<std::string> album_ids;
  std::string rel;
  int dir = open(root_.c_str(), O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= kLevels && dir >= 0; ++level) {
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0) << level;
    const int below = openat(dir, name.c_str(), O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = below;
    rel += (rel.empty() ? "" : "/") + name;
    if (level % kEvery == 0) {
      close(openat(dir, "x.jpg", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      album_ids.push_back(rel);
    }
  }
  ASSERT_GE(dir, 0);
  close(dir);
  ASSERT_GT(root_.size() + rel.size(), 2u * PATH_MAX);

  std::vector<std::string> want;
  for (const std::string& id : album_ids) want.push_back(id + "|" + name);
  EXPECT_EQ(Describe(Albums()), want);
  for (const std::string& id : album_ids) {
    auto assets = AssetsOf(id);
    ASSERT_EQ(AssetIds(assets), std::vector<std::string>{id + "/x.jpg"});
    // The photo's path reaches its file, and its date is the file's.
    EXPECT_NE(assets.FirstObject()->CreationDate(), Date());
    auto again =
        library_->FetchAssetsWithLocalIdentifiers({id + "/x.jpg"}, nullptr);
    ASSERT_EQ(again.count(), 1u);
    EXPECT_EQ(again.FirstObject()->Data().path, root_ + "/" + id + "/x.jpg");
    auto resources = library_->AssetResourcesForAsset(*again.FirstObject());
    ASSERT_EQ(resources.size(), 1u);
    const std::optional<Value> available =
        resources[0]->PerformSelector(kSelectorIsLocallyAvailable);
    EXPECT_TRUE(available && available->BoolValue());
  }
  int folders = 0;
  auto level = library_->FetchTopLevelUserCollections(nullptr);
  while (level.count() > 0) {
    auto* folder = dynamic_cast<const CollectionList*>(
        level.ObjectAt(level.count() - 1).get());
    if (folder == nullptr) break;
    ++folders;
    level = library_->FetchCollectionsInCollectionList(*folder, nullptr);
  }
  EXPECT_EQ(folders, kLevels - 1);
  EXPECT_EQ(Describe(level), std::vector<std::string>{want.back()});
}

TEST_F(FolderLibraryTest, AuthorizationFollowsTheRoot) {
  EXPECT_EQ(library_->AuthorizationStatus(), kAuthorizationStatusAuthorized);
  FolderLibrary missing(base_ + "/none");
  EXPECT_EQ(missing.AuthorizationStatus(), kAuthorizationStatusAuthorized);
  EXPECT_EQ(Describe(missing.FetchTopLevelUserCollections(nullptr)),
            std::vector<std::string>{});
  std::ofstream(base_ + "/file") << "x";
  FolderLibrary file(base_ + "/file");
  EXPECT_EQ(file.AuthorizationStatus(), kAuthorizationStatusDenied);
  // A folder the user chose must be a readable directory: a missing one or
  // a file is refused, never an empty success.
  using Kind = FolderLibrary::RootKind;
  EXPECT_EQ(FolderLibrary(root_, Kind::kChosen).AuthorizationStatus(),
            kAuthorizationStatusAuthorized);
  for (const std::string& chosen :
       {base_ + "/none", base_ + "/file", base_ + "/file/below"}) {
    EXPECT_EQ(FolderLibrary(chosen, Kind::kChosen).AuthorizationStatus(),
              kAuthorizationStatusDenied)
        << chosen;
  }
  FolderLibrary disabled(std::nullopt);
  EXPECT_EQ(disabled.AuthorizationStatus(), kAuthorizationStatusAuthorized);
  File("Trip/a.jpg");
  EXPECT_EQ(disabled
                .FetchAssetCollections(kAssetCollectionTypeAlbum,
                                       kAssetCollectionSubtypeAny, nullptr)
                .count(),
            0u);
  EXPECT_EQ(Albums().count(), 1u);
  // Only albums are fetched by type.
  EXPECT_EQ(
      library_->FetchAssetCollections(2, kAssetCollectionSubtypeAny, nullptr)
          .count(),
      0u);
}

}  // namespace
}  // namespace platform
