// Fuzz target of the Photos library reader over damaged databases: the
// input builds a library with the application's schema (one of four model
// versions) and fills it with rows of any shape (values of the wrong type,
// NULLs, absurd dates, folders that are their own or each other's parents,
// huge titles, directories with "..", "/" or NUL), then breaks the schema
// with statements it picks. Reading it through the C interface must never
// crash, leak or answer NULL; every file an asset would be read from lies
// inside the library, but for a referenced original's absolute path.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/photokit_bridge.h"
#include "fuzz/fuzz_util.h"
#include "platform/library/photos_asset_files.h"
#include "platform/library/photos_library.h"
#include "platform/model/library.h"
#include "platform/testing/photos_fixture.h"

namespace {

using platform::testing::FixtureAsset;
using platform::testing::PhotosFixture;

// Statements that break what the reader relies on.
constexpr const char* kDamage[] = {
    "UPDATE ZGENERICALBUM SET ZPARENTFOLDER = Z_PK",
    "UPDATE ZGENERICALBUM SET ZPARENTFOLDER = (Z_PK % 5) + 1",
    "UPDATE ZGENERICALBUM SET ZTITLE = NULL, ZUUID = NULL",
    "UPDATE ZGENERICALBUM SET ZKIND = 'album', Z_FOK_PARENTFOLDER = x'00ff'",
    "UPDATE ZASSET SET ZDATECREATED = 'yesterday', ZKIND = NULL",
    "UPDATE ZGENERICASSET SET ZDATECREATED = 1e300, ZDIRECTORY = NULL",
    "UPDATE ZASSET SET ZUUID = x'ff00fe', ZFILENAME = x'2e2e'",
    "UPDATE ZASSET SET ZADDITIONALATTRIBUTES = 999999",
    "UPDATE Z_PRIMARYKEY SET Z_SUPER = Z_ENT",
    "UPDATE Z_PRIMARYKEY SET Z_ENT = Z_ENT + 1 WHERE Z_NAME = 'Album'",
    "DELETE FROM Z_PRIMARYKEY WHERE Z_NAME = 'Asset'",
    "DROP TABLE ZADDITIONALASSETATTRIBUTES",
    "DROP TABLE ZINTERNALRESOURCE",
    "DROP TABLE ZKEYWORD",
    "ALTER TABLE ZGENERICALBUM RENAME COLUMN ZPARENTFOLDER TO ZPARENT",
    "CREATE TABLE ZASSET2 (Z_PK)",
    ("UPDATE ZADDITIONALASSETATTRIBUTES SET ZORIGINALFILENAME = x'00', "
     "ZTIMEZONEOFFSET = 'east'"),
    "UPDATE ZASSET SET ZLATITUDE = 'north', ZFAVORITE = 'yes'",
    "INSERT INTO ZGENERICALBUM (ZKIND, ZPARENTFOLDER) VALUES (3999, 1)",
};

// Directories written into asset rows: plain nested names beside absolute paths, parent steps, a
// doubled slash and an empty string. The entries are plain C strings, so reading the last one
// through its pointer stops at the NUL and gives "A"; the asset case below builds the full three
// bytes itself.
constexpr const char* kDirectories[] = {"A",
                                        "..",
                                        "/",
                                        "/Volumes/x",
                                        "a/../..",
                                        "a//b",
                                        "",
                                        "DCIM/100APPLE",
                                        "../../../etc",
                                        "A\0B"};

// One of `values`, which is never empty.
int64_t Pick(FuzzedDataProvider& in, const std::vector<int64_t>& values) {
  // The range includes both ends, hence the -1. On an empty vector size() - 1 would wrap to the
  // largest size_t and index out of bounds.
  return values[in.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
}

// Free text of at most `max` bytes, but one value in 32 of the first draw ignores `max` and gives
// a run of up to 100000 letters instead. Once the input is used up, draws return their lower
// bound, so the result is then the empty string.
std::string Text(FuzzedDataProvider& in, size_t max) {
  if (in.ConsumeIntegralInRange(0, 31) == 0) {
    return std::string(in.ConsumeIntegralInRange<size_t>(0, 100000), 'T');
  }
  return in.ConsumeRandomLengthString(max);
}

// Extreme values take three of the five draws: any finite double, 1e300 or -1e18. Draws 3 and 4
// both reach the default and stay within a billion either side of zero.
double Date(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return in.ConsumeFloatingPoint<double>();
    case 1:
      return 1e300;
    case 2:
      return -1e18;
    default:
      return in.ConsumeFloatingPointInRange<double>(-1e9, 1e9);
  }
}

// Whether `path` names a file inside `root`, by its names alone.
bool LexicallyInside(const std::string& root, const std::string& path) {
  // Comparing one character more than the root takes in the slash: with root "/r", "/r/A/x" passes
  // on "A/x", while "/rA/x" and "/r" itself are refused.
  if (path.compare(0, root.size() + 1, root + "/") != 0) return false;
  return platform::IsSafeRelativeDirectory(path.substr(root.size() + 1));
}

// Selects the library before asking for access, then reads it as a client would. A refused library
// is a valid outcome, but it must come with a problem text. Strings from the C interface are
// handed back through photos_free_string, so that a leak report points at the reader and not at
// this function.
void Check(const std::string& root) {
  FUZZ_CHECK(photos_set_library(root.c_str()) == 0);
  if (photos_request_access() != 0) {
    char* problem = photos_access_problem();
    FUZZ_CHECK(problem != nullptr);
    photos_free_string(problem);
    return;
  }
  char* albums = photos_list_albums_json();
  FUZZ_CHECK(albums != nullptr);
  photos_free_string(albums);
  char* tree = photos_list_tree_json();
  FUZZ_CHECK(tree != nullptr);
  photos_free_string(tree);

  // This reference keeps the library alive through the loops and is dropped on return, before the
  // caller resets the shared path.
  std::shared_ptr<platform::PhotoLibrary> library = platform::SharedLibrary();
  for (const auto& album : library->FetchAssetCollections(
           platform::kAssetCollectionTypeAlbum,
           platform::kAssetCollectionSubtypeAny, nullptr)) {
    // An album without an identifier is still asked for, as "", and must get an answer too.
    const std::string id = album->LocalIdentifier().value_or("");
    char* assets = photos_list_assets_json(id.c_str());
    FUZZ_CHECK(assets != nullptr);
    photos_free_string(assets);
    const platform::FetchOptions by_date = platform::CreationDateAscending();
    for (const auto& asset :
         library->FetchAssetsInAssetCollection(*album, &by_date)) {
      const std::string data = asset->Data().path;
      // An absolute path counts as referenced only if it does not begin with the root. A path such
      // as root + "/../x" therefore gets no exemption and has to pass LexicallyInside; a relative
      // path fails both tests.
      const bool referenced = !data.empty() && data[0] == '/' &&
                              data.compare(0, root.size(), root) != 0;
      FUZZ_CHECK(data.empty() || LexicallyInside(root, data) || referenced);
      for (const auto& resource : library->AssetResourcesForAsset(*asset)) {
        const std::string original = resource->Data().path;
        FUZZ_CHECK(original.empty() || original[0] == '/');
        // The answer is ignored, as is the metadata below: these calls only have to survive the
        // damaged rows.
        resource->PerformSelector(platform::kSelectorIsLocallyAvailable);
      }
      asset->Metadata();
    }
  }
}

// The scratch directory of this process, removed when it ends.
std::string& Scratch() {
  // Allocated once and never deleted, so the string is still valid when the exit handler reads it,
  // whatever the order of static destruction.
  static std::string* dir = new std::string();
  return *dir;
}

void RemoveScratch() {
  // With an error code, a failed removal does not throw inside the exit handler.
  std::error_code ec;
  if (!Scratch().empty()) std::filesystem::remove_all(Scratch(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Runs once per process; later inputs reuse the directory. TMPDIR points there too, so temporary
  // files that honour it go away with the directory at exit.
  static const std::string scratch = [] {
    char tmpl[] = "/tmp/lumaroll_photos_fuzz.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    Scratch() = made;
    setenv("TMPDIR", made, 1);
    std::atexit(RemoveScratch);
    return std::string(made);
  }();
  const std::string root = scratch + "/L.photoslibrary";
  // Each input starts without the library that the previous one built.
  std::filesystem::remove_all(root);
  {
    const platform::testing::PhotosModel models[] = {
        platform::testing::Photos5Model(), platform::testing::Photos8Model(),
        platform::testing::Photos11_1Model(),
        platform::testing::RenumberedModel()};
    PhotosFixture f(root, models[in.ConsumeIntegralInRange(0, 3)]);
    // Both lists start with one key and only grow, which keeps Pick's precondition. Asset key 1
    // can be picked before any asset has been added.
    std::vector<int64_t> albums = {f.root_folder()};
    std::vector<int64_t> assets = {1};
    const int ops = in.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < ops && in.remaining_bytes() > 0; ++i) {
      switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
          constexpr int64_t kKinds[] = {2, 4000, 1505, 3999, 1507, 1506, -1};
          const int64_t kind = in.PickValueInArray(kKinds);
          // The parent may miss the picked key by one: a pick of 5 gives 4, 5 or 6, whether or not
          // such a folder exists. Kind -1 is a marker for an arbitrary 64-bit kind.
          albums.push_back(f.AddAlbum(
              Text(in, 64), Pick(in, albums) + in.ConsumeIntegralInRange(-1, 1),
              in.ConsumeFloatingPoint<double>(),
              kind == -1 ? in.ConsumeIntegral<int64_t>() : kind,
              in.ConsumeBool(), Text(in, 40)));
          break;
        }
        case 1: {
          FixtureAsset a;
          // The fixed form ends in the step's last digit, so assets added at steps 3 and 13 can
          // share one identifier.
          a.uuid = in.ConsumeBool() ? "C0FFEE00-0000-4000-8000-00000000000" +
                                          std::to_string(i % 10)
                                    : Text(in, 40);
          a.original_filename = Text(in, 32);
          a.date = Date(in);
          a.kind = in.ConsumeIntegralInRange(0, 2);
          a.trashed = in.ConsumeBool();
          a.hidden = in.ConsumeBool();
          if (in.ConsumeBool()) a.avalanche_uuid = Text(in, 8);
          a.avalanche_pick = in.ConsumeIntegralInRange(0, 40);
          a.adjusted = in.ConsumeBool();
          if (in.ConsumeBool()) a.cloud_guid = Text(in, 16);
          a.saved_type = in.ConsumeBool() ? 10 : 3;
          if (in.ConsumeBool()) {
            // The upper bound is one past the table on purpose: that extra index selects the name
            // with an embedded NUL, built with an explicit length.
            const size_t pick =
                in.ConsumeIntegralInRange<size_t>(0, std::size(kDirectories));
            a.directory = pick == std::size(kDirectories)
                              ? std::string("A\0B", 3)
                              : std::string(kDirectories[pick]);
          }
          if (in.ConsumeBool()) a.filename = Text(in, 24);
          a.local_availability = in.ConsumeIntegralInRange(-1, 1);
          if (in.ConsumeBool()) a.title = Text(in, 40);
          if (in.ConsumeBool()) a.keywords = {Text(in, 16), Text(in, 16)};
          if (in.ConsumeBool()) a.people = {Text(in, 16)};
          a.latitude = in.ConsumeFloatingPoint<double>();
          a.longitude = in.ConsumeFloatingPoint<double>();
          if (in.ConsumeBool())
            a.timezone_offset = in.ConsumeIntegral<int64_t>();
          assets.push_back(f.AddAsset(a));
          break;
        }
        case 2:
          f.AddMember(Pick(in, albums), Pick(in, assets),
                      in.ConsumeFloatingPoint<double>());
          break;
        case 3:
          // Damage can fall between insertions, so later steps may work on a schema that is
          // already broken.
          f.Exec(in.PickValueInArray(kDamage));
          break;
        default:
          // The two picks are independent. Equal keys make a folder its own parent, and two such
          // steps, 5 under 7 and then 7 under 5, make a cycle.
          f.Exec("UPDATE ZGENERICALBUM SET ZPARENTFOLDER = " +
                 std::to_string(Pick(in, albums)) +
                 " WHERE Z_PK = " + std::to_string(Pick(in, albums)));
          break;
      }
    }
  }
  // Without its index, the log is read from a snapshot.
  if (in.ConsumeBool()) {
    // The fixture has been destroyed at the end of the block above, so the file is removed after
    // the writer is gone and before Check opens the library. A file that does not exist is no
    // error here.
    std::filesystem::remove(root + "/database/Photos.sqlite-shm");
  }
  Check(root);
  // Lets the library and its snapshot go before the next input.
  platform::SetSharedLibraryPath(std::nullopt);
  return 0;
}
