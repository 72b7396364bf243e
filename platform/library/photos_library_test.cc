// Tests of the Photos library reader over libraries the fixture builder
// writes: what is shown for each model version, which file a photo is read
// from, what is refused, and reading from a snapshot without a byte written.
#include "platform/library/photos_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/library/folder_library.h"
#include "platform/testing/photos_fixture.h"

namespace platform {
namespace {

using testing::FixtureAsset;
using testing::PhotosFixture;
using testing::PhotosModel;

// Each test gets its own directory, so the libraries, link targets and temporary files of one test
// are never seen by another. Everything a test writes goes below it.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal; the array then holds the name that was made.
    char tmpl[] = "/tmp/lumaroll_photos_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after the test body has returned, when the fixtures and libraries local to it have been
  // destroyed and no longer use the files.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every file below `root` with its bytes, for "nothing was written".
  static std::map<std::string, std::string> Contents(const std::string& root) {
    // Keyed by full path, so comparing two of these maps finds a file added, a file removed and a
    // changed byte. Directories are not recorded: a new empty one would go unnoticed.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      // An empty file inserts nothing and sets the stream's fail bit, but str() still gives "", so
      // the file is recorded. The stream is made anew for each file, so the bit does not carry
      // over.
      bytes << in.rdbuf();
      out[e.path().string()] = bytes.str();
    }
    return out;
  }

  std::string dir_;
};

// A missing title becomes "?" instead of being skipped, so a comparison with the wanted list still
// checks the number and the order of the results.
std::vector<std::string> TitlesOf(const FetchResult<AssetCollection>& fetch) {
  std::vector<std::string> out;
  for (const auto& c : fetch) out.push_back(c->LocalizedTitle().value_or("?"));
  return out;
}

std::vector<std::string> TitlesOf(const FetchResult<Collection>& fetch) {
  std::vector<std::string> out;
  for (const auto& c : fetch) out.push_back(c->LocalizedTitle().value_or("?"));
  return out;
}

// Sets just the three fields the tests tell photos apart by; the rest keep the fixture's defaults
// until a test changes them. The date counts in the database's seconds since 2001.
FixtureAsset Photo(const std::string& uuid, const std::string& name,
                   double date) {
  FixtureAsset a;
  a.uuid = uuid;
  a.original_filename = name;
  a.date = date;
  return a;
}

class PhotosModelTest : public ScratchTest,
                        public ::testing::WithParamInterface<PhotosModel> {};

TEST_P(PhotosModelTest, ShowsWhatTheApplicationShows) {
  const std::string root = dir_ + "/Library.photoslibrary";
  PhotosFixture f(root, GetParam());
  // The third argument is the place among the siblings: Alpha 1024, Trips 2048, Beta 3072. Rome's
  // 1 counts only inside Trips.
  const int64_t alpha = f.AddAlbum("Alpha", f.root_folder(), 1024);
  const int64_t trips = f.AddFolder("Trips", f.root_folder(), 2048);
  const int64_t rome = f.AddAlbum("Rome", trips, 1);
  // Its 2500 would put it between Trips and Beta, so a trashed album let through would show up in
  // both lists checked below.
  f.AddAlbum("Gone", f.root_folder(), 2500, 2, /*trashed=*/true);
  f.AddAlbum("Beta", f.root_folder(), 3072);
  // A shared album has no parent here, so it must be in the list of all albums but not at the top
  // level, which is the root folder's children.
  f.AddAlbum("Shared", 0, 0, 1505);
  FixtureAsset late =
      Photo("C3000000-0000-4000-8000-000000000001", "late.jpg", 300);
  late.title = "Evening";
  late.caption = "At the river";
  // Given out of alphabetical order on purpose of the check below, which wants "dusk" before
  // "river".
  late.keywords = {"river", "dusk"};
  late.people = {"Ana", "Bo"};
  late.favorite = true;
  late.latitude = 48.5;
  late.longitude = 2.25;
  late.timezone_offset = 7200;
  FixtureAsset early =
      Photo("A1000000-0000-4000-8000-000000000002", "early.jpg", 100);
  early.cloud_guid = "CLOUD-1";
  FixtureAsset trashed =
      Photo("D4000000-0000-4000-8000-000000000003", "t.jpg", 1);
  // The three assets to be left out have the dates 1, 2 and 3, earlier than the others, so one let
  // through would come first in the list by date.
  trashed.trashed = true;
  FixtureAsset hidden =
      Photo("E5000000-0000-4000-8000-000000000004", "h.jpg", 2);
  hidden.hidden = true;
  FixtureAsset unpicked =
      Photo("F6000000-0000-4000-8000-000000000005", "b1.jpg", 3);
  unpicked.avalanche_uuid = "BURST";
  // Both burst frames share one avalanche_uuid and differ in the pick: the one with 2 must be left
  // out, the one with 8 shown.
  unpicked.avalanche_pick = 2;
  FixtureAsset picked =
      Photo("B2000000-0000-4000-8000-000000000006", "b2.jpg", 200);
  picked.avalanche_uuid = "BURST";
  picked.avalanche_pick = 8;
  double position = 10;
  for (const FixtureAsset* a :
       {&late, &early, &trashed, &hidden, &unpicked, &picked}) {
    // Positions fall as assets are added: late gets 10, early 9 and picked, the sixth, 5. The
    // manual order is therefore the reverse of the order of adding, and differs from the order by
    // date too.
    f.AddMember(alpha, f.AddAsset(*a), position--);
    f.WriteOriginal(*a, "bytes of " + a->original_filename);
  }
  f.AddMember(rome, 1, 1);
  // A second original (the RAW of a RAW+JPEG pair, not here): the asset is
  // listed once, its first original deciding.
  ASSERT_TRUE(
      f.Exec("INSERT INTO ZINTERNALRESOURCE (ZDATASTORESUBTYPE, "
             "ZLOCALAVAILABILITY, ZRESOURCETYPE, ZASSET) VALUES (1, 0, 4, 1)"));
  // The fixture is closed before the contents are taken, so that whatever its connection still
  // writes is part of the baseline and is not blamed on the reader.
  f.Close();
  const auto before = Contents(root);

  {
    PhotosLibrary library(root, PhotosLayout::kBundle);
    // This first call opens the database. It has to come before ReadsSnapshot(), whose answer
    // counts only after opening, and it stops the test here with the reason if opening fails.
    ASSERT_EQ(library.AuthorizationStatus(), kAuthorizationStatusAuthorized)
        << library.AccessProblem().value_or("");
    // No other connection is open and the fixture was closed in order, so the database must be
    // read in place, without a copy.
    EXPECT_FALSE(library.ReadsSnapshot());
    // This list is flat: Rome appears although it lies in a folder, and Trips, a folder, does not.
    // The order is not that of the bare sibling numbers, which would put Shared (0) and Rome (1)
    // first.
    EXPECT_EQ(
        TitlesOf(library.FetchAssetCollections(
            kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr)),
        (std::vector<std::string>{"Alpha", "Rome", "Beta", "Shared"}));
    FetchResult<Collection> top = library.FetchTopLevelUserCollections(nullptr);
    EXPECT_EQ(TitlesOf(top),
              (std::vector<std::string>{"Alpha", "Trips", "Beta"}));
    // The top level mixes albums and folders as Collection objects; a folder is told by being a
    // CollectionList, which is also the type needed to ask for its children.
    const auto* folder = dynamic_cast<const CollectionList*>(&*top.ObjectAt(1));
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->LocalIdentifier()->ends_with("/L0/020"));
    EXPECT_EQ(
        TitlesOf(library.FetchCollectionsInCollectionList(*folder, nullptr)),
        std::vector<std::string>{"Rome"});

    // The identifier is taken from one fetch and given to another, which checks that what the
    // library hands out is what it accepts.
    const std::string album_id = *top.ObjectAt(0)->LocalIdentifier();
    EXPECT_TRUE(album_id.ends_with("/L0/040"));
    FetchResult<AssetCollection> found =
        library.FetchAssetCollectionsWithLocalIdentifiers({album_id}, nullptr);
    ASSERT_EQ(found.count(), 1u);
    const FetchOptions by_date = CreationDateAscending();
    FetchResult<Asset> assets =
        library.FetchAssetsInAssetCollection(*found.FirstObject(), &by_date);
    std::vector<std::string> names;
    for (const auto& a : assets) {
      names.push_back(
          *library.AssetResourcesForAsset(*a)[0]->OriginalFilename());
    }
    // By date: early 100, b2 200, late 300. The names come from the resources, so this also checks
    // that an original keeps its imported name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"early.jpg", "b2.jpg", "late.jpg"}));
    EXPECT_TRUE(library.AssetResourcesForAsset(*assets.ObjectAt(2))[0]
                    ->PerformSelector(kSelectorIsLocallyAvailable)
                    ->BoolValue());
    // Without a sort, the album's manual order.
    FetchResult<Asset> manual =
        library.FetchAssetsInAssetCollection(*found.FirstObject(), nullptr);
    ASSERT_EQ(manual.count(), 3u);
    // The picked frame has position 5, below early's 9 and late's 10, so it leads without a sort
    // although its date is in the middle.
    EXPECT_EQ(*manual.ObjectAt(0)->LocalIdentifier(), picked.uuid + "/L0/001");

    const Asset& first = *assets.ObjectAt(0);
    EXPECT_EQ(first.PerformSelector(kSelectorCloudIdentifier)->string_value(),
              "CLOUD-1");
    // An asset without a cloud identifier answers with a null Value and not with a null pointer,
    // so callers can dereference the result before they test it.
    EXPECT_TRUE(assets.ObjectAt(2)
                    ->PerformSelector(kSelectorCloudIdentifier)
                    ->IsEqual(Value::Null()));
    // An identifier that matches nothing and one of a trashed asset are both dropped without an
    // error, so a result can be shorter than the list asked for.
    FetchResult<Asset> by_id = library.FetchAssetsWithLocalIdentifiers(
        {late.uuid + "/L0/001", "nonsense", trashed.uuid + "/L0/001"}, nullptr);
    ASSERT_EQ(by_id.count(), 1u);
    const AssetMetadata m = by_id.FirstObject()->Metadata();
    EXPECT_EQ(m.title, "Evening");
    EXPECT_EQ(m.caption, "At the river");
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"dusk", "river"}));
    EXPECT_EQ(m.people, (std::vector<std::string>{"Ana", "Bo"}));
    EXPECT_TRUE(m.favorite);
    EXPECT_EQ(m.latitude, 48.5);
    EXPECT_EQ(m.longitude, 2.25);
    EXPECT_EQ(m.utc_offset_seconds, 7200);
    // 300 seconds after the start of 2001 is 00:05:00 UTC on January 1. The zone offset of 7200 is
    // reported beside the date and does not shift it.
    EXPECT_EQ(m.date_taken, PhotosDate(300));
    EXPECT_EQ(by_id.FirstObject()->CreationDate(), *PhotosDate(300));
    // This is early, for which none of these fields was set: absent values must come back empty
    // and not as zeros, since 0 is a real latitude and longitude.
    const AssetMetadata none = first.Metadata();
    EXPECT_FALSE(none.title || none.latitude || none.longitude ||
                 none.favorite);
  }
  // Compared after the library is destroyed, so writes made while its database is closed are
  // caught as well.
  EXPECT_EQ(Contents(root), before) << "the library was written";
}

INSTANTIATE_TEST_SUITE_P(Versions, PhotosModelTest,
                         ::testing::Values(testing::Photos5Model(),
                                           testing::Photos8Model(),
                                           testing::Photos11_1Model(),
                                           testing::RenumberedModel()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so a dot or
                           // a space in a model's name becomes "_". Names must also differ after
                           // this change, or the tests cannot be registered.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // isalnum is undefined for negative values, which a plain char can
                             // have, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

class PhotosFilesTest : public ScratchTest {};

TEST_F(PhotosFilesTest, ReadsTheCurrentVersionAndNothingOutside) {
  const std::string root = dir_ + "/L.photoslibrary";
  PhotosFixture f(root, testing::Photos11_1Model());
  const int64_t album = f.AddAlbum("A", f.root_folder(), 1);
  // A case describes an asset, the files written for it and two separate answers: which file its
  // data comes from, and whether its original counts as being on this machine. The two can
  // disagree, as when a derivative stands in for a missing original.
  struct Case {
    const char* what;
    FixtureAsset asset;
    bool write_original;
    std::vector<std::string> extra_files;  // relative to the root
    std::string want_data;                 // relative; "" for none
    bool want_local;
  };
  const auto make = [](const char* uuid, bool adjusted) {
    FixtureAsset a = Photo(uuid, std::string(uuid).substr(0, 2) + ".jpg", 1);
    a.adjusted = adjusted;
    return a;
  };
  FixtureAsset escaping = make("55000000-0000-4000-8000-000000000005", false);
  // From the originals directory this leads to "outside" beside the library, where a file of the
  // fitting name is written below. The asset must have no data because the path is refused, not
  // because the file is absent.
  escaping.directory = "../../outside";
  FixtureAsset referenced = make("66000000-0000-4000-8000-000000000006", false);
  // A referenced original lies outside the library by design and is read from its absolute
  // directory, unlike a stored one whose directory leads out.
  referenced.saved_type = kSavedAssetTypeReferenced;
  referenced.directory = dir_ + "/elsewhere";
  referenced.filename = "ref.jpg";
  FixtureAsset not_marked = make("77000000-0000-4000-8000-000000000007", false);
  // The original is written all the same: the file is still used as the asset's data, but the
  // resource must follow the database and say it is not local.
  not_marked.local_availability = 0;
  // Together the cases walk the order of choice: the render before the original, the original when
  // the render is missing, then a derivative. With two derivatives there, the one outside
  // "masters" is wanted.
  std::vector<Case> cases = {
      {"edited",
       make("11000000-0000-4000-8000-000000000001", true),
       true,
       {"resources/renders/1/"
        "11000000-0000-4000-8000-000000000001_1_201_a.jpeg"},
       "resources/renders/1/11000000-0000-4000-8000-000000000001_1_201_a.jpeg",
       true},
      {"edited, render missing",
       make("22000000-0000-4000-8000-000000000002", true),
       true,
       {},
       "originals/2/22000000-0000-4000-8000-000000000002.jpeg",
       true},
      {"original missing",
       make("33000000-0000-4000-8000-000000000003", false),
       false,
       {"resources/derivatives/masters/3/"
        "33000000-0000-4000-8000-000000000003_4_5005_c.jpeg",
        "resources/derivatives/3/"
        "33000000-0000-4000-8000-000000000003_1_105_c.jpeg"},
       "resources/derivatives/3/"
       "33000000-0000-4000-8000-000000000003_1_105_c.jpeg",
       false},
      {"nothing here",
       make("44000000-0000-4000-8000-000000000004", false),
       false,
       {},
       "",
       false},
      {"directory leading out", escaping, false, {}, "", false},
      {"referenced", referenced, false, {}, "", true},
      {"not marked local",
       not_marked,
       true,
       {},
       "originals/7/77000000-0000-4000-8000-000000000007.jpeg",
       false},
  };
  PhotosFixture::WriteAt(dir_ + "/elsewhere/ref.jpg", "referenced bytes");
  PhotosFixture::WriteAt(
      dir_ + "/outside/55000000-0000-4000-8000-000000000005.jpeg", "outside");
  for (const Case& c : cases) {
    // Every member gets the same position, so their order means nothing here; the results are
    // looked up by UUID.
    f.AddMember(album, f.AddAsset(c.asset), 1);
    if (c.write_original) f.WriteOriginal(c.asset, "original");
    for (const std::string& extra : c.extra_files) {
      PhotosFixture::WriteAt(root + "/" + extra, "derived");
    }
  }
  // An original that is a link out of the library is not read either.
  FixtureAsset linked = make("88000000-0000-4000-8000-000000000008", false);
  f.AddMember(album, f.AddAsset(linked), 1);
  std::filesystem::create_directories(root + "/originals/8");
  // The target exists and is a regular file, so a reader that followed the link would find
  // readable bytes and fail the checks at the end.
  std::filesystem::create_symlink(
      dir_ + "/elsewhere/ref.jpg",
      root + "/originals/8/88000000-0000-4000-8000-000000000008.jpeg");
  f.Close();

  PhotosLibrary library(root, PhotosLayout::kBundle);
  std::map<std::string, std::shared_ptr<const Asset>> by_uuid;
  for (const auto& album_object : library.FetchAssetCollections(
           kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr)) {
    for (const auto& a :
         library.FetchAssetsInAssetCollection(*album_object, nullptr)) {
      // The first 36 characters are the UUID; the "/L0/001" after them is cut so that the key
      // matches the fixture's uuid.
      by_uuid[a->LocalIdentifier()->substr(0, 36)] = a;
    }
  }
  // The one extra is the linked asset. Assets with no readable file are listed too; a missing file
  // never drops the asset.
  ASSERT_EQ(by_uuid.size(), cases.size() + 1);
  for (const Case& c : cases) {
    const Asset& a = *by_uuid.at(c.asset.uuid);
    std::string want = c.want_data.empty() ? "" : root + "/" + c.want_data;
    // This path lies outside the root, so the table, whose paths are relative to it, leaves it
    // empty and it is put in here.
    if (std::string(c.what) == "referenced") want = dir_ + "/elsewhere/ref.jpg";
    const std::string data = a.Data().path;
    if (want.empty()) {
      // With no data wanted, the path may be empty or name something that is not there; the case
      // fails only if it leads to a regular file.
      EXPECT_FALSE(std::filesystem::exists(data) &&
                   std::filesystem::is_regular_file(data))
          << c.what << ": " << data;
    } else {
      EXPECT_EQ(data, want) << c.what;
    }
    auto resources = library.AssetResourcesForAsset(a);
    ASSERT_EQ(resources.size(), 1u) << c.what;
    EXPECT_EQ(
        resources[0]->PerformSelector(kSelectorIsLocallyAvailable)->BoolValue(),
        c.want_local)
        << c.what;
    // An original's copy reads only the original itself.
    const std::string original = resources[0]->Data().path;
    // A local original must have a path. One that is not local must have none, even where Data()
    // found a derivative, except for the file that is there but not marked.
    if (c.want_local) {
      EXPECT_FALSE(original.empty()) << c.what;
    } else if (!original.empty()) {
      EXPECT_EQ(std::string(c.what), "not marked local");
    }
  }
  const Asset& link = *by_uuid.at(linked.uuid);
  EXPECT_NE(link.Data().path, dir_ + "/elsewhere/ref.jpg");
  // The link is refused as the original too, and the resource is still returned, with an empty
  // path.
  EXPECT_EQ(library.AssetResourcesForAsset(link)[0]->Data().path, "");
}

// A directory looked into many times is listed once: what the listing says
// of each file must be what a look at the file says, for every kind of entry.
// The album is large enough to be made into assets in more than one range.
TEST_F(PhotosFilesTest, ALargeAlbumTellsEachOriginalsPresence) {
  constexpr int kPhotos = 4500;
  const std::string root = dir_ + "/L.photoslibrary";
  PhotosFixture f(root, testing::Photos11_1Model());
  const int64_t album = f.AddAlbum("A", f.root_folder(), 1);
  enum class Entry { kFile, kMissing, kLink, kDirectory };
  std::map<std::string, Entry> entries;
  for (int i = 0; i < kPhotos; ++i) {
    // The fixed part has 24 characters and the padded number 12, so 37 bytes with the terminator
    // fit in the 40.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
    // Dates in reverse, positions in order: the date decides.
    FixtureAsset a = Photo(uuid, "P.jpg", kPhotos - i);
    // All originals share one directory, so its listing has to answer for thousands of names.
    a.directory = "0";
    f.AddMember(album, f.AddAsset(a), i);
    // The tests by 7 come first and win over the one by 3: 3 is a link and 12 a directory although
    // both divide by 3, while 0 is missing and 1 a file.
    const Entry entry = i % 7 == 3   ? Entry::kLink
                        : i % 7 == 5 ? Entry::kDirectory
                        : i % 3 == 0 ? Entry::kMissing
                                     : Entry::kFile;
    entries[uuid] = entry;
    const std::string path = root + "/originals/0/" + uuid + ".jpeg";
    if (entry == Entry::kFile) f.WriteOriginal(a, "original");
    if (entry == Entry::kDirectory) std::filesystem::create_directories(path);
    if (entry == Entry::kLink) {
      PhotosFixture::WriteAt(root + "/originals/0/target", "target");
      // The link is relative and stays inside the library, yet it must not count as a local
      // original: only a regular file does.
      std::filesystem::create_symlink("target", path);
    }
  }
  f.Close();

  PhotosLibrary library(root, PhotosLayout::kBundle);
  auto albums = library.FetchAssetCollections(
      kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr);
  ASSERT_EQ(albums.count(), 1u);
  const FetchOptions by_date = CreationDateAscending();
  auto assets =
      library.FetchAssetsInAssetCollection(*albums.FirstObject(), &by_date);
  ASSERT_EQ(assets.count(), entries.size());
  for (size_t i = 0; i < assets.count(); ++i) {
    const std::string uuid =
        assets.ObjectAt(i)->LocalIdentifier()->substr(0, 36);
    // Photo i has the date 4500 - i, so the order by date runs the numbers backwards: index 0 is
    // number 4499, padded with eight zeros to "000000004499".
    EXPECT_EQ(uuid, std::string("00000000-0000-4000-8000-") +
                        std::string(12 - std::to_string(kPhotos - 1 - i).size(),
                                    '0') +
                        std::to_string(kPhotos - 1 - i));
  }
  // Asked from several threads at once, as a large listing asks, while the
  // directory is looked at file by file and then listed.
  PhotosLibrary fresh(root, PhotosLayout::kBundle);
  // Without a sort these come by position, so the numbers rise here while they fall in the first
  // list; the two rounds below ask for the files in opposite orders.
  auto fresh_assets = fresh.FetchAssetsInAssetCollection(
      *fresh
           .FetchAssetCollections(kAssetCollectionTypeAlbum,
                                  kAssetCollectionSubtypeAny, nullptr)
           .FirstObject(),
      nullptr);
  for (PhotosLibrary* l : {&library, &fresh}) {
    auto& listed = l == &library ? assets : fresh_assets;
    std::vector<std::thread> threads;
    // The threads share this counter, so it is atomic; mistakes are added up and reported once
    // after the join.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      // Each thread walks the whole list from the start, so all four ask for the same files at
      // about the same time. The lambda holds references to locals, which is sound because the
      // threads are joined before those go out of scope.
      threads.emplace_back([&] {
        for (size_t i = 0; i < listed.count(); ++i) {
          const Asset& a = *listed.ObjectAt(i);
          const std::string uuid = a.LocalIdentifier()->substr(0, 36);
          auto resources = l->AssetResourcesForAsset(a);
          const bool local = resources.size() == 1 &&
                             resources[0]
                                 ->PerformSelector(kSelectorIsLocallyAvailable)
                                 ->BoolValue();
          // at() only reads the map, so the threads can share it without a lock; operator[] could
          // insert.
          if (local != (entries.at(uuid) == Entry::kFile)) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST_F(PhotosFilesTest, ReadsADeviceMediaFolder) {
  const std::string root = dir_ + "/Media";
  PhotosFixture f(root, testing::Photos11_1Model(), PhotosLayout::kDevice);
  const int64_t album = f.AddAlbum("Phone", f.root_folder(), 1);
  FixtureAsset a =
      Photo("9A000000-0000-4000-8000-000000000001", "IMG_0001.HEIC", 5);
  a.adjusted = true;
  f.AddMember(album, f.AddAsset(a), 1);
  // On a device the original keeps its camera name below DCIM, where a bundle names the file by
  // the UUID.
  EXPECT_EQ(f.WriteOriginal(a, "heic"), root + "/DCIM/100APPLE/IMG_0001.HEIC");
  // The render's directory is named after the original without its extension: IMG_0001.HEIC gives
  // IMG_0001.
  const std::string render =
      root +
      "/PhotoData/Mutations/DCIM/100APPLE/IMG_0001/Adjustments/"
      "FullSizeRender.heic";
  PhotosFixture::WriteAt(render, "edited");
  f.Close();
  // No layout is given: the path alone must lead to a PhotosLibrary that reads the folder as a
  // device's. The path is shared by the process, so it is cleared at the end for later tests.
  SetSharedLibraryPath(root);
  std::shared_ptr<PhotoLibrary> library = SharedLibrary();
  ASSERT_NE(dynamic_cast<PhotosLibrary*>(library.get()), nullptr);
  auto albums = library->FetchAssetCollections(
      kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr);
  ASSERT_EQ(albums.count(), 1u);
  auto assets =
      library->FetchAssetsInAssetCollection(*albums.FirstObject(), nullptr);
  ASSERT_EQ(assets.count(), 1u);
  EXPECT_EQ(assets.FirstObject()->Data().path, render);
  // The asset is adjusted, so its data is the render, but its resource stays the untouched
  // original.
  EXPECT_EQ(
      library->AssetResourcesForAsset(*assets.FirstObject())[0]->Data().path,
      root + "/DCIM/100APPLE/IMG_0001.HEIC");
  SetSharedLibraryPath(std::nullopt);
}

class PhotosRefusalTest : public ScratchTest {};

TEST_F(PhotosRefusalTest, RefusesWhatItCannotReadAndSaysWhy) {
  struct Case {
    const char* what;
    std::string damage;  // SQL run on a good library; "garbage" overwrites it
    const char* told;    // a piece of the problem
  };
  // SQLite will not drop a column that an index uses, so the case of the missing column drops the
  // index first. The pieces to be found are the names of the missing table, entity or column.
  const Case cases[] = {
      {"no album-asset table", "DROP TABLE \"Z_33ASSETS\"", "Z_33ASSETS"},
      {"no entity table", "DROP TABLE Z_PRIMARYKEY", "Z_PRIMARYKEY"},
      {"no Album entity", "DELETE FROM Z_PRIMARYKEY WHERE Z_NAME = 'Album'",
       "Album"},
      {"a column missing",
       "DROP INDEX Z_Asset_byUuid; ALTER TABLE ZASSET DROP COLUMN ZUUID",
       "ZUUID"},
      {"not a database", "garbage", "not a database"},
  };
  for (const Case& c : cases) {
    const std::string root = dir_ + "/" + c.what + ".photoslibrary";
    {
      PhotosFixture f(root, testing::Photos11_1Model());
      f.AddAlbum("A", f.root_folder(), 1);
      if (std::string(c.damage) != "garbage") {
        ASSERT_TRUE(f.Exec(c.damage)) << c.what;
      }
    }
    if (std::string(c.damage) == "garbage") {
      // A log left beside the database could supply valid pages in place of the overwritten ones,
      // so it goes first. Removing a file that is not there is no error.
      std::filesystem::remove(root + "/database/Photos.sqlite-wal");
      std::filesystem::remove(root + "/database/Photos.sqlite-shm");
      // The file must not be empty, as SQLite takes an empty file for a valid new database; 8192
      // bytes without its header are refused.
      std::ofstream(root + "/database/Photos.sqlite") << std::string(8192, 'x');
    }
    PhotosLibrary library(root, PhotosLayout::kBundle);
    EXPECT_EQ(library.AuthorizationStatus(), kAuthorizationStatusDenied)
        << c.what;
    const std::string problem = library.AccessProblem().value_or("");
    // The problem has to name both the library and the cause, so that a user with several
    // libraries knows which one failed.
    EXPECT_NE(problem.find(root), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.told), std::string::npos) << problem;
    // A refused library still answers fetches, with empty results.
    EXPECT_EQ(library.FetchTopLevelUserCollections(nullptr).count(), 0u);
  }
}

TEST_F(PhotosRefusalTest, TellsABundleOfPhotos4AndAFolderThatIsNoDirectory) {
  std::filesystem::create_directories(dir_ + "/Old.photoslibrary/database");
  // The old database name with no Photos.sqlite beside it is what marks the bundle; the content is
  // never a real database.
  std::ofstream(dir_ + "/Old.photoslibrary/database/photos.db") << "old";
  std::ofstream(dir_ + "/file") << "x";
  struct Case {
    std::string path;
    const char* told;
  };
  const Case cases[] = {
      {dir_ + "/Old.photoslibrary", "Photos 4 or older"},
      {dir_ + "/file", "is not a directory"},
      {dir_ + "/missing", "does not exist"},
  };
  for (const Case& c : cases) {
    // These go through SharedLibrary(), which must return an object even for an unusable path, so
    // that there is something to ask for the reason.
    SetSharedLibraryPath(c.path);
    std::shared_ptr<PhotoLibrary> library = SharedLibrary();
    EXPECT_EQ(library->AuthorizationStatus(), kAuthorizationStatusDenied);
    const std::string problem = library->AccessProblem().value_or("");
    EXPECT_NE(problem.find(c.path), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.told), std::string::npos) << problem;
  }
  SetSharedLibraryPath(std::nullopt);
}

class PhotosSnapshotTest : public ScratchTest {};

TEST_F(PhotosSnapshotTest, ReadsASnapshotWhenTheIndexCannotBeUsedInPlace) {
  const std::string root = dir_ + "/L.photoslibrary";
  {
    PhotosFixture f(root, testing::Photos5Model());
    // The fixture is left to its destructor without Close(), and the log must survive that: the
    // check for the -wal file below guards it.
    f.AddAlbum("Only in the log", f.root_folder(), 1);
  }
  // Without its -shm, the log cannot be read in place without making one.
  std::filesystem::remove(root + "/database/Photos.sqlite-shm");
  ASSERT_TRUE(std::filesystem::exists(root + "/database/Photos.sqlite-wal"));
  // Taken after the -shm is removed, so a reader that made a new one would be found out.
  const auto before = Contents(root);
  const std::string tmp = dir_ + "/tmp";
  std::filesystem::create_directories(tmp);
  const char* old_tmp = getenv("TMPDIR");
  // The string is copied because setenv may invalidate the pointer getenv gave; afterwards the
  // pointer serves only to tell an unset variable from an empty one.
  const std::string saved = old_tmp != nullptr ? old_tmp : "";
  // Set before the library opens its database, so the snapshot is made in a directory the test can
  // inspect. That directory is beside the library, not in it, and so does not disturb the
  // comparison.
  setenv("TMPDIR", tmp.c_str(), 1);
  {
    PhotosLibrary library(root, PhotosLayout::kBundle);
    ASSERT_EQ(library.AuthorizationStatus(), kAuthorizationStatusAuthorized)
        << library.AccessProblem().value_or("");
    EXPECT_TRUE(library.ReadsSnapshot());
    // The album's title shows that the snapshot took the log along and not just the main database
    // file.
    EXPECT_EQ(TitlesOf(library.FetchTopLevelUserCollections(nullptr)),
              std::vector<std::string>{"Only in the log"});
    EXPECT_FALSE(std::filesystem::is_empty(tmp));
  }
  if (old_tmp != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // The snapshot lives as long as the library object: there while it is open, gone once it is
  // destroyed.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the snapshot was left";
  EXPECT_EQ(Contents(root), before) << "the library was written";
}

TEST_F(PhotosSnapshotTest, ReadsASnapshotWhileAnotherProcessHasItOpen) {
  const std::string root = dir_ + "/L.photoslibrary";
  {
    PhotosFixture f(root, testing::Photos11_1Model());
    f.AddAlbum("Held", f.root_folder(), 1);
  }
  // The child writes to `ready` once it holds the database; the parent ends the child by closing
  // `done`, on which nothing is ever written.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another program with the database open, as the application keeps it,
    // until the parent closes its end of `done`.
    close(done[1]);
    close(ready[0]);
    sqlite3* db = nullptr;
    sqlite3_open((root + "/database/Photos.sqlite").c_str(), &db);
    // sqlite3_open alone puts off reading the file; the query makes the connection really use the
    // database before the parent is told.
    sqlite3_exec(db, "SELECT count(*) FROM ZGENERICALBUM", nullptr, nullptr,
                 nullptr);
    char c = 1;
    [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
    [[maybe_unused]] ssize_t r = read(done[0], &c, 1);
    // Leaves without running the test program's exit handlers a second time, and without closing
    // the connection in order.
    _exit(0);
  }
  char c;
  // Waits until the child has the database in use; opening the library earlier could find it free
  // and read it in place.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  {
    PhotosLibrary library(root, PhotosLayout::kBundle);
    ASSERT_EQ(library.AuthorizationStatus(), kAuthorizationStatusAuthorized);
    EXPECT_TRUE(library.ReadsSnapshot());
    EXPECT_EQ(TitlesOf(library.FetchTopLevelUserCollections(nullptr)),
              std::vector<std::string>{"Held"});
  }
  // This must come before waitpid: closing the last write end ends the child's read. The other way
  // round, each process would wait for the other.
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0]}) close(fd);
}

TEST_F(PhotosSnapshotTest, FolderLibraryLeavesPhotosLibrariesOut) {
  const std::string pictures = dir_ + "/Pictures";
  std::filesystem::create_directories(pictures + "/Trip");
  std::ofstream(pictures + "/Trip/a.jpg") << "jpeg";
  // Two ways to know a Photos library: this one by its extension alone, with no database in it,
  // and Copy by its database/Photos.sqlite, with a plain name. Both hold an image that would
  // otherwise make an album.
  PhotosFixture::WriteAt(pictures + "/Mac.photoslibrary/originals/0/x.jpeg",
                         "x");
  PhotosFixture::WriteAt(pictures + "/Copy/database/Photos.sqlite", "db");
  PhotosFixture::WriteAt(pictures + "/Copy/resources/y.jpg", "y");
  FolderLibrary library(pictures, FolderLibrary::RootKind::kChosen);
  EXPECT_EQ(
      TitlesOf(library.FetchAssetCollections(
          kAssetCollectionTypeAlbum, kAssetCollectionSubtypeAny, nullptr)),
      std::vector<std::string>{"Trip"});
  // Leaving them out of the listing is not enough: the directories inside must not be reachable by
  // identifier, here a path relative to the root.
  EXPECT_EQ(
      library
          .FetchAssetCollectionsWithLocalIdentifiers(
              {"Mac.photoslibrary/originals/0", "Copy/resources"}, nullptr)
          .count(),
      0u);
}

}  // namespace
}  // namespace platform
