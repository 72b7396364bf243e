// Tests of the bridge's batch album exports and library backup through the C
// interface, over a memory library and over a pictures folder: result codes,
// file names, the request made for each asset, cancellation, the backup walk
// and directory names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "bridge/folder_batch_test.h"
#include "bridge/photokit_bridge.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"
#include "platform/model/library.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/scripted_managers.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::FolderBatchTest;
using batch_testing::PathsOf;
using batch_testing::ReadFile;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFile;
using batch_testing::WriteFileAt;
using platform::MemoryLibrary;
using platform::ScriptedImageManager;
using platform::ScriptedResourceManager;
using Paths = std::vector<std::string>;
using Album = std::shared_ptr<const platform::AssetCollection>;
using Folder = std::shared_ptr<const platform::CollectionList>;

std::string Jpeg(int width, int height) {
  return platform::testing::MarkedImage(width, height, ".jpg");
}

// The regular files among `paths`.
Paths FilesOnly(Paths paths) {
  std::erase_if(paths, [](const std::string& p) { return p.ends_with('/'); });
  return paths;
}

// A memory library that requests cancellation from inside the bridge's
// calls: when the resources of one asset, or the assets of one album, are
// asked for.
class CancellingLibrary : public MemoryLibrary {
 public:
  std::string cancel_at_resources_of;
  std::string cancel_at_assets_of;

  std::vector<std::shared_ptr<const platform::AssetResource>>
  AssetResourcesForAsset(const platform::Asset& asset) override {
    if (asset.LocalIdentifier() == cancel_at_resources_of) {
      photos_request_cancel();
    }
    return MemoryLibrary::AssetResourcesForAsset(asset);
  }
  platform::FetchResult<platform::Asset> FetchAssetsInAssetCollection(
      const platform::AssetCollection& album,
      const platform::FetchOptions* options) override {
    if (album.LocalIdentifier() == cancel_at_assets_of) photos_request_cancel();
    return MemoryLibrary::FetchAssetsInAssetCollection(album, options);
  }
};

// The scripted image manager, which also requests cancellation from another
// thread when the image of one asset is asked for, and waits until it has.
class CancellingImageManager : public platform::ForwardingImageManager {
 public:
  explicit CancellingImageManager(std::shared_ptr<ScriptedImageManager> inner)
      : ForwardingImageManager(std::move(inner)) {}

  std::string cancel_at;

  int32_t RequestImageForAsset(const platform::Asset& asset,
                               platform::Size target_size, int content_mode,
                               const platform::ImageRequestOptions& options,
                               platform::ImageResultHandler handler) override {
    if (asset.LocalIdentifier() == cancel_at) {
      std::thread(photos_request_cancel).join();
    }
    return ForwardingImageManager::RequestImageForAsset(
        asset, target_size, content_mode, options, std::move(handler));
  }
};

class BatchTest : public ::testing::Test {
 public:
  // Public for the builders of table cases, which get the fixture.
  void SetUp() override {
    ResetCancellationForTesting();
    FreshLibrary();
    images_ = std::make_shared<ScriptedImageManager>();
    cancelling_images_ = std::make_shared<CancellingImageManager>(images_);
    resources_ = std::make_shared<ScriptedResourceManager>();
    platform::SetDefaultImageManagerForTesting(cancelling_images_);
    platform::SetDefaultResourceManagerForTesting(resources_);
  }
  void TearDown() override {
    platform::SetDefaultImageManagerForTesting(nullptr);
    platform::SetDefaultResourceManagerForTesting(nullptr);
    platform::SetSharedLibraryForTesting(nullptr);
    ResetCancellationForTesting();
  }

  void FreshLibrary() {
    library_ = std::make_shared<CancellingLibrary>();
    platform::SetSharedLibraryForTesting(library_);
  }

  static platform::Date At(int seconds) {
    return platform::Date(std::chrono::seconds(seconds));
  }

  Album AddAlbum(std::optional<std::string> title, const Folder& parent = {}) {
    std::string id = "album" + std::to_string(++albums_);
    return library_->AddAlbum({id, std::move(title)}, parent);
  }

  // A photo that renders and whose one resource, named `filename` (by
  // default the identifier and ".jpg"), copies.
  void Good(const Album& album, const std::string& id, int seconds = 0,
            std::optional<std::string> filename = std::nullopt,
            const std::string& jpeg = SmallJpeg()) {
    MemoryLibrary::AssetSpec details;
    details.id = id;
    details.creation_date = At(seconds);
    details.data.bytes = std::make_shared<const std::string>(jpeg);
    MemoryLibrary::ResourceSpec resource;
    resource.original_filename = filename ? *filename : id + ".jpg";
    resource.data.bytes = details.data.bytes;
    details.resources.push_back(std::move(resource));
    library_->AddAsset(album, std::move(details));
  }

  // A photo whose data is no image and which has no resource, or (with
  // `unreadable`) one whose file is missing: it neither renders nor copies.
  void Bad(const Album& album, const std::string& id, int seconds = 0,
           bool unreadable = false) {
    MemoryLibrary::AssetSpec details;
    details.id = id;
    details.creation_date = At(seconds);
    details.data.bytes = std::make_shared<const std::string>("not an image");
    if (unreadable) {
      MemoryLibrary::ResourceSpec resource;
      resource.original_filename = id + ".jpg";
      resource.data.path = "/nonexistent/" + id + ".jpg";
      details.resources.push_back(std::move(resource));
    }
    library_->AddAsset(album, std::move(details));
  }

  static const std::string& SmallJpeg() {
    static const std::string jpeg = Jpeg(8, 6);
    return jpeg;
  }

  // Runs an album export of `album` into `dir`.
  static int Export(bool originals, const Album& album, const std::string& dir,
                    int size = 0) {
    const std::string id = *album->LocalIdentifier();
    return originals
               ? photos_export_album_originals(id.c_str(), dir.c_str())
               : photos_export_album_previews(id.c_str(), dir.c_str(), size);
  }

  std::shared_ptr<CancellingLibrary> library_;
  std::shared_ptr<ScriptedImageManager> images_;
  std::shared_ptr<CancellingImageManager> cancelling_images_;
  std::shared_ptr<ScriptedResourceManager> resources_;
  TempDir out_;
  int albums_ = 0;
};

TEST_F(BatchTest, AlbumExportsCountWhatWasWritten) {
  // The kinds of photo, at position i of the album:
  //   g  renders and copies
  //   t  renders to an image with TIFF data only (encoded all the same)
  //   b  data no image, no resource
  //   u  data no image, its resource's file missing
  //   e  the image request answers an error (and an image), the write fails
  //   n  the image request answers no image, the write fails
  //   x  JPEG encoding gives nothing, the write fails
  //   w  directories stand in the way of the preview and both original names
  struct Case {
    const char* name;
    const char* photos;
    int want;
  };
  const Case cases[] = {
      {"empty album", "", 0},
      {"every asset fails", "buenxw", kBatchAllFailed},
      {"one success among failures", "ebgw", 1},
      {"all written", "gtg", 3},
  };
  for (bool originals : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (originals ? ", originals" : ""));
      Album album = AddAlbum("A");
      // A directory that does not exist yet, nor its parent.
      const std::string dir = out_ / (*album->LocalIdentifier() + "/x");
      for (int i = 0; c.photos[i] != '\0'; ++i) {
        // Identifiers differ from case to case: the scripts stay set.
        const std::string id =
            *album->LocalIdentifier() + "p" + std::to_string(i);
        const std::string prefix = "000" + std::to_string(i) + "_";
        switch (c.photos[i]) {
          case 'b':
          case 'u':
            Bad(album, id, i, c.photos[i] == 'u');
            break;
          case 'w':
            Good(album, id, i);
            for (const std::string& name :
                 {prefix + id + ".jpg", id + ".jpg"}) {
              fs::create_directories(dir + "/" + name);
            }
            break;
          default:
            Good(album, id, i);
        }
        const std::map<char, ScriptedImageManager::Script> scripts = {
            {'t', ScriptedImageManager::Script::kTIFFOnly},
            {'e', ScriptedImageManager::Script::kError},
            {'n', ScriptedImageManager::Script::kNoImage},
            {'x', ScriptedImageManager::Script::kEncodeFails}};
        if (auto it = scripts.find(c.photos[i]); it != scripts.end()) {
          images_->SetScript(id, it->second);
          if (c.photos[i] != 't') resources_->FailWritesTo(id + ".jpg");
        }
      }
      EXPECT_EQ(Export(originals, album, dir), c.want);
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_EQ(FilesOnly(PathsOf(dir)).size(),
                static_cast<size_t>(std::max(c.want, 0)));
    }
  }
}

TEST_F(BatchTest, FilesAreNamedByPositionInCreationOrder) {
  Album album = AddAlbum("A");
  // Added out of date order; two resources share a name, one has none.
  Good(album, "x/3", 30, "");
  Good(album, "x\\1", 10, "IMG.JPG");
  Good(album, "x2", 20, "IMG.JPG");
  EXPECT_EQ(Export(false, album, out_ / "p"), 3);
  EXPECT_EQ(PathsOf(out_ / "p"),
            (Paths{"0000_x_1.jpg", "0001_x2.jpg", "0002_x_3.jpg"}));
  EXPECT_EQ(Export(true, album, out_ / "o"), 3);
  EXPECT_EQ(PathsOf(out_ / "o"), (Paths{"0001_IMG.JPG", "IMG.JPG", "x_3"}));
  EXPECT_EQ(ReadFile(out_ / "o/IMG.JPG"), SmallJpeg());

  // A second preview run replaces its files; a second original run finds
  // every plain name taken and prefixes the index, once.
  EXPECT_EQ(Export(false, album, out_ / "p"), 3);
  EXPECT_EQ(PathsOf(out_ / "p").size(), 3u);
  EXPECT_EQ(Export(true, album, out_ / "o"), 2);  // 0001_IMG.JPG is taken
  EXPECT_EQ(PathsOf(out_ / "o"), (Paths{"0000_IMG.JPG", "0001_IMG.JPG",
                                        "0002_x_3", "IMG.JPG", "x_3"}));
}

TEST_F(BatchTest, EveryRequestOfARunIsTheSame) {
  Album album = AddAlbum("A");
  Good(album, "a");
  Bad(album, "b");
  Good(album, "c");
  struct Case {
    int size;
    double want;
  };
  for (const Case& c : {Case{0, 1024}, Case{-5, 1024}, Case{100, 100}}) {
    SCOPED_TRACE(c.size);
    const size_t before = images_->requests().size();
    Export(false, album, out_ / ("s" + std::to_string(c.size)), c.size);
    photos_backup_all((out_ / ("b" + std::to_string(c.size))).c_str(), c.size,
                      0);
    const auto requests = images_->requests();
    ASSERT_EQ(requests.size(), before + 6);
    for (size_t i = before; i < requests.size(); ++i) {
      const auto& r = requests[i];
      EXPECT_EQ(r.target_size.width, c.want);
      EXPECT_EQ(r.target_size.height, c.want);
      EXPECT_EQ(r.content_mode, platform::kImageContentModeAspectFit);
      EXPECT_EQ(r.options.delivery_mode,
                platform::kImageRequestDeliveryModeHighQualityFormat);
      EXPECT_EQ(r.options.resize_mode, platform::kImageRequestResizeModeExact);
      EXPECT_TRUE(r.options.network_access_allowed);
      EXPECT_TRUE(r.options.synchronous);
      EXPECT_EQ(r.asset_id, std::string(1, "abc"[(i - before) % 3]));
    }
  }
  // Original writes: the first resource only, network access allowed.
  Export(true, album, out_ / "o");
  const auto writes = resources_->requests();
  ASSERT_EQ(writes.size(), 2u);  // "b" has no resource
  for (const auto& w : writes) EXPECT_TRUE(w.options.network_access_allowed);
  EXPECT_EQ(writes[0].path, out_ / "o/a.jpg");
  EXPECT_EQ(writes[1].path, out_ / "o/c.jpg");
}

TEST_F(BatchTest, SizeZeroGivesPreviewsInTheDefaultBox) {
  Album album = AddAlbum("Big");
  const std::string big = Jpeg(2048, 1024);
  Good(album, "big", 0, "big.jpg", big);
  ASSERT_EQ(Export(false, album, out_ / "p", 0), 1);
  auto preview =
      platform::testing::DecodeImage(ReadFile(out_ / "p/0000_big.jpg"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 1024);
  EXPECT_EQ(preview->height, 512);
  EXPECT_EQ(preview->BrightQuarter(), "top-left");
  // Originals take no size: the stored file is copied as it is.
  ASSERT_EQ(photos_backup_all((out_ / "o").c_str(), -5, 1), 1);
  EXPECT_EQ(ReadFile(out_ / "o/Big/big.jpg"), big);
}

TEST_F(BatchTest, MissingArgumentsBlockedDirectoriesAndUnknownAlbums) {
  Album album = AddAlbum("A");
  Good(album, "p");
  const std::string id = *album->LocalIdentifier();
  const std::string dir = out_ / "d";
  WriteFile(out_ / "file", "x");

  // -1: a null or non-UTF-8 argument; nothing is created.
  EXPECT_EQ(photos_export_album_previews(nullptr, dir.c_str(), 0), -1);
  EXPECT_EQ(photos_export_album_previews(id.c_str(), nullptr, 0), -1);
  EXPECT_EQ(photos_export_album_originals(nullptr, dir.c_str()), -1);
  EXPECT_EQ(photos_export_album_originals(id.c_str(), nullptr), -1);
  EXPECT_EQ(photos_backup_all(nullptr, 0, 0), -1);
  EXPECT_EQ(photos_backup_all(nullptr, 0, 1), -1);
  EXPECT_EQ(photos_export_album_previews("\xff", dir.c_str(), 0), -1);
  EXPECT_EQ(photos_export_album_originals("A\xc0\xaf", dir.c_str()), -1);
  const std::string bad_dir = out_ / "d\xff";
  EXPECT_EQ(photos_export_album_previews(id.c_str(), bad_dir.c_str(), 0), -1);
  EXPECT_EQ(photos_export_album_originals(id.c_str(), bad_dir.c_str()), -1);
  EXPECT_EQ(photos_backup_all(bad_dir.c_str(), 0, 0), -1);
  EXPECT_EQ(PathsOf(out_.path()), (Paths{"file"}));

  // -2: the output directory cannot be created.
  for (const std::string& blocked : {out_ / "file", out_ / "file/sub"}) {
    SCOPED_TRACE(blocked);
    EXPECT_EQ(photos_export_album_previews(id.c_str(), blocked.c_str(), 0), -2);
    EXPECT_EQ(photos_export_album_originals(id.c_str(), blocked.c_str()), -2);
    EXPECT_EQ(photos_backup_all(blocked.c_str(), 0, 0), -2);
    EXPECT_EQ(photos_backup_all(blocked.c_str(), 0, 1), -2);
  }

  // -3: no album has the identifier; the directory is made all the same.
  for (const char* unknown : {"album9", "", "A"}) {
    SCOPED_TRACE(unknown);
    const std::string d1 = out_ / ("n/" + std::string(unknown) + "1");
    const std::string d2 = out_ / ("n/" + std::string(unknown) + "2");
    EXPECT_EQ(photos_export_album_previews(unknown, d1.c_str(), 0), -3);
    EXPECT_EQ(photos_export_album_originals(unknown, d2.c_str()), -3);
    EXPECT_TRUE(fs::is_directory(d1));
    EXPECT_TRUE(fs::is_directory(d2));
  }
}

TEST_F(BatchTest, CancellationBeforeTheFirstItem) {
  Album album = AddAlbum("A");
  Good(album, "p");
  photos_request_cancel();
  photos_request_cancel();  // the same as once
  EXPECT_EQ(Export(false, album, out_ / "p"), 0);
  EXPECT_EQ(Export(true, album, out_ / "o"), 0);
  EXPECT_EQ(photos_backup_all((out_ / "b").c_str(), 0, 0), 0);
  EXPECT_EQ(photos_backup_all((out_ / "c").c_str(), 0, 1), 0);
  // The directories are made; nothing is asked for or written.
  EXPECT_EQ(PathsOf(out_.path()), (Paths{"b/", "c/", "o/", "p/"}));
  EXPECT_TRUE(images_->requests().empty());
  EXPECT_TRUE(resources_->requests().empty());
}

TEST_F(BatchTest, CancellationDuringARunFinishesTheAssetInProgress) {
  Album album = AddAlbum("A");
  Good(album, "p0", 0);
  Good(album, "p1", 1);
  Good(album, "p2", 2);
  cancelling_images_->cancel_at = "p1";
  EXPECT_EQ(Export(false, album, out_ / "p"), 2);
  EXPECT_EQ(PathsOf(out_ / "p"), (Paths{"0000_p0.jpg", "0001_p1.jpg"}));

  ResetCancellationForTesting();
  library_->cancel_at_resources_of = "p1";
  EXPECT_EQ(Export(true, album, out_ / "o"), 2);
  EXPECT_EQ(PathsOf(out_ / "o"), (Paths{"p0.jpg", "p1.jpg"}));
}

TEST_F(BatchTest, CancellationDuringABackupVisitsNoFurtherCollection) {
  Good(AddAlbum("First"), "f");
  Folder folder = library_->AddFolder({"folder/", "Folder"});
  Album second = AddAlbum("Second", folder);
  Good(second, "s");
  AddAlbum("Third", folder);
  Good(AddAlbum("Fourth"), "t");
  // Cancelled while the second album's assets are fetched: its run writes
  // nothing, and neither the third album nor the fourth is visited.
  library_->cancel_at_assets_of = *second->LocalIdentifier();
  EXPECT_EQ(photos_backup_all(out_.path().c_str(), 0, 0), 1);
  EXPECT_EQ(PathsOf(out_.path()),
            (Paths{"First/", "First/0000_f.jpg", "Folder/", "Folder/Second/"}));
}

TEST_F(BatchTest, BackupCombinesTheAlbumsResults) {
  struct Case {
    const char* name;
    std::function<void(BatchTest&, const TempDir& out)> build;
    int want;
    Paths want_paths;
  };
  const Case cases[] = {
      {"one album fails, another writes three",
       [](BatchTest& t, const TempDir&) {
         t.Bad(t.AddAlbum("Bad"), "b");
         Album good = t.AddAlbum("Good");
         for (const char* id : {"g1", "g2", "g3"}) t.Good(good, id);
       },
       3,
       {"Bad/", "Good/", "Good/0000_g1.jpg", "Good/0001_g2.jpg",
        "Good/0002_g3.jpg"}},
      {"every album fails, one inside a folder beside an empty one",
       [](BatchTest& t, const TempDir&) {
         t.Bad(t.AddAlbum("Bad"), "b1");
         Folder f = t.library_->AddFolder({"f/", "F"});
         t.Bad(t.AddAlbum("Worse", f), "b2");
         t.AddAlbum("Empty", f);
       },
       kBatchAllFailed,
       {"Bad/", "F/", "F/Empty/", "F/Worse/"}},
      {"every album empty",
       [](BatchTest& t, const TempDir&) {
         t.AddAlbum("One");
         t.AddAlbum("Two", t.library_->AddFolder({"f/", "F"}));
       },
       0,
       {"F/", "F/Two/", "One/"}},
      {"second album's directory cannot be made",
       [](BatchTest& t, const TempDir& out) {
         t.Good(t.AddAlbum("A"), "a");
         Folder f = t.library_->AddFolder({"f/", "F"});
         t.Good(t.AddAlbum("Blocked", f), "b");
         t.Good(t.AddAlbum("C", f), "c");
         t.Good(t.AddAlbum("D"), "d");
         WriteFile(out / "F/Blocked", "in the way");
       },
       kBatchDirectoryNotCreated,
       {"A/", "A/0000_a.jpg", "F/", "F/Blocked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibrary();
    TempDir out;
    c.build(*this, out);
    EXPECT_EQ(photos_backup_all(out.path().c_str(), 0, 0), c.want);
    EXPECT_EQ(PathsOf(out.path()), c.want_paths);
  }
}

TEST_F(BatchTest, BackupMirrorsFoldersAndSkipsThoseWithoutAlbums) {
  Folder travel = library_->AddFolder({"travel/", "Travel"});
  Folder year = library_->AddFolder({"year/", "2024"}, travel);
  Good(AddAlbum("Trip", year), "t", 0, "IMG_1.HEIC");
  Folder empty = library_->AddFolder({"empty/", "Empty"});
  library_->AddFolder({"deeper/", "Deeper"}, empty);
  library_->AddOtherCollection({"smart", "Smart"}, empty);
  library_->AddOtherCollection({"smart2", "Smart 2"});
  EXPECT_EQ(photos_backup_all((out_ / "p").c_str(), 0, 0), 1);
  EXPECT_EQ(PathsOf(out_ / "p"),
            (Paths{"Travel/", "Travel/2024/", "Travel/2024/Trip/",
                   "Travel/2024/Trip/0000_t.jpg"}));
  EXPECT_EQ(photos_backup_all((out_ / "o").c_str(), 0, 1), 1);
  EXPECT_EQ(PathsOf(out_ / "o"),
            (Paths{"Travel/", "Travel/2024/", "Travel/2024/Trip/",
                   "Travel/2024/Trip/IMG_1.HEIC"}));
}

TEST_F(BatchTest, BackupDirectoriesAreNamedBySanitizedTitles) {
  // Eight albums, one photo each; five of the titles give "Untitled", whose
  // previews stay apart because their names carry the asset identifiers.
  const std::optional<std::string> titles[] = {
      std::nullopt, "", " \n\t ", ".", "..", " Trip\n", "a/b\\c", "...x"};
  int n = 0;
  for (const auto& title : titles) {
    Good(AddAlbum(title), "p" + std::to_string(n++));
  }
  EXPECT_EQ(photos_backup_all(out_.path().c_str(), 0, 0), 8);
  EXPECT_EQ(PathsOf(out_.path()),
            (Paths{"...x/", "...x/0000_p7.jpg", "Trip/", "Trip/0000_p5.jpg",
                   "Untitled/", "Untitled/0000_p0.jpg", "Untitled/0000_p1.jpg",
                   "Untitled/0000_p2.jpg", "Untitled/0000_p3.jpg",
                   "Untitled/0000_p4.jpg", "a_b_c/", "a_b_c/0000_p6.jpg"}));
}

TEST_F(BatchTest, SiblingAlbumsWithOneSanitizedTitleShareADirectory) {
  Good(AddAlbum("Trip"), "a", 0, "IMG.JPG");
  Good(AddAlbum("\u3000Trip "), "b", 0, "IMG.JPG");
  EXPECT_EQ(photos_backup_all((out_ / "p").c_str(), 0, 0), 2);
  EXPECT_EQ(PathsOf(out_ / "p"),
            (Paths{"Trip/", "Trip/0000_a.jpg", "Trip/0000_b.jpg"}));
  // Originals of one name: the second is index-prefixed.
  EXPECT_EQ(photos_backup_all((out_ / "o").c_str(), 0, 1), 2);
  EXPECT_EQ(PathsOf(out_ / "o"),
            (Paths{"Trip/", "Trip/0000_IMG.JPG", "Trip/IMG.JPG"}));
}

TEST(SanitizedPathComponentTest, TrimsUnicodeSpaceAndReplacesSeparators) {
  struct Case {
    std::optional<std::string> name;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "Untitled"},
      {"", "Untitled"},
      {" \n\t\r\v\f ", "Untitled"},
      {".", "Untitled"},
      {"..", "Untitled"},
      {" .. \n", "Untitled"},
      {" Trip\n", "Trip"},
      {"a/b\\c", "a_b_c"},
      {"...x", "...x"},
      {"/", "_"},
      {"In  the\tmiddle", "In  the\tmiddle"},
      // Unicode white space and line breaks: U+00A0, U+3000, U+2028,
      // U+2029, U+0085, U+1680, U+200A, U+202F, U+205F.
      {"\u00a0\u3000Zen\u2028\u2029\u0085", "Zen"},
      {"\u1680\u200a\u202f\u205f", "Untitled"},
      // Zero-width characters are not white space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      // A NUL would cut the path short at the C boundary.
      {std::string("..\0x", 4), ".._x"},
      {std::string("\0", 1), "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitized_path_component(c.name), c.want)
        << (c.name ? *c.name : "(absent)");
  }
}

// Album exports over a pictures folder.
TEST_F(FolderBatchTest, AlbumExports) {
  const std::string jpeg = Jpeg(8, 6);
  WriteFileAt(pictures_ / "Travel/Trip/a.jpg", jpeg, 2000);
  WriteFileAt(pictures_ / "Travel/Trip/b.jpg", "damaged", 1000);
  WriteFileAt(pictures_ / "Travel/Trip/c.jpg", jpeg, 3000);
  WriteFileAt(pictures_ / "Travel/Trip/notes.xmp", "sidecar", 500);
  WriteFileAt(pictures_ / "Travel/Empty/.keep", "", 500);
  WriteFileAt(pictures_ / "Broken/x.jpg", "damaged", 1000);

  EXPECT_EQ(
      photos_export_album_previews("Travel/Trip", (out_ / "p").c_str(), 0), 2);
  EXPECT_EQ(PathsOf(out_ / "p"), (Paths{"0001_Travel_Trip_a.jpg.jpg",
                                        "0002_Travel_Trip_c.jpg.jpg"}));
  // The damaged file cannot be rendered, but it is copied as it is.
  EXPECT_EQ(photos_export_album_originals("Travel/Trip", (out_ / "o").c_str()),
            3);
  EXPECT_EQ(TreeOf(out_ / "o"),
            (std::map<std::string, std::string>{
                {"a.jpg", jpeg}, {"b.jpg", "damaged"}, {"c.jpg", jpeg}}));
  EXPECT_EQ(
      photos_export_album_previews("Travel/Empty", (out_ / "e").c_str(), 0), 0);
  EXPECT_EQ(photos_export_album_previews("Broken", (out_ / "b").c_str(), 0),
            kBatchAllFailed);

  // Folders, asset files and paths leading out of the library are no albums.
  for (const char* id : {"Travel/", "Nope", "../x", "Travel/Trip/a.jpg", "/etc",
                         "Travel/../Travel/Trip"}) {
    SCOPED_TRACE(id);
    const std::string dir = out_ / "unknown";
    EXPECT_EQ(photos_export_album_previews(id, dir.c_str(), 0), -3);
    EXPECT_EQ(photos_export_album_originals(id, dir.c_str()), -3);
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

}  // namespace
}  // namespace bridge
