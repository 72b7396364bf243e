// Photos libraries written by the tests themselves: a database with the
// application's table and column names and types for a chosen model version
// (entity numbers, the asset table, the album-asset table and its quoting,
// the edited-flag column), in a bundle or a device's Media folder, with the
// data left in the write-ahead log as the application leaves it.
#ifndef LUMAROLL_PLATFORM_TESTING_PHOTOS_FIXTURE_H_
#define LUMAROLL_PLATFORM_TESTING_PHOTOS_FIXTURE_H_

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/library/photos_asset_files.h"

namespace platform::testing {

// The numbers and names that change between versions.
struct PhotosModel {
  std::string name;
  // Photos 5: assets in ZGENERICASSET (entity GenericAsset, with Asset its
  // sub-entity); later: ZASSET (entity Asset).
  bool generic_asset = false;
  int64_t album_entity = 0;  // the album-asset table is Z_<n>ASSETS
  int64_t folder_entity = 0;
  int64_t asset_entity = 0;  // its asset column is Z_<m>ASSETS
  int64_t keyword_entity = 0;
  int64_t attributes_entity = 1;   // the keyword table is Z_<a>KEYWORDS
  bool adjustments_state = false;  // ZADJUSTMENTSSTATE, not ZHASADJUSTMENTS
  bool quoted_members = false;     // CREATE TABLE "Z_<n>ASSETS"
  bool faces_for = false;          // ZASSETFORFACE and ZPERSONFORFACE
};

PhotosModel Photos5Model();     // macOS 10.15: Z_26ASSETS, Z_34ASSETS
PhotosModel Photos8Model();     // macOS 13: Z_28ASSETS, Z_3ASSETS
PhotosModel Photos11_1Model();  // macOS 26.1: Z_33ASSETS, quoted
// A version still to come: every number moved, the rules kept.
PhotosModel RenumberedModel();

struct FixtureAsset {
  std::string uuid;
  std::string original_filename;
  double date = 600000000;  // seconds since 2001
  int64_t kind = 0;         // 1: a video
  bool trashed = false;
  bool hidden = false;
  std::optional<std::string> avalanche_uuid;
  int64_t avalanche_pick = 0;
  bool adjusted = false;
  std::optional<std::string> cloud_guid;
  int64_t saved_type = 3;
  // ZDIRECTORY and ZFILENAME; by default the application's own (the UUID's
  // first character and "<UUID>.jpeg"; "DCIM/100APPLE" and the original
  // name on a device).
  std::optional<std::string> directory;
  std::optional<std::string> filename;
  int64_t local_availability = 1;
  std::optional<std::string> title;
  std::optional<std::string> caption;
  std::vector<std::string> keywords;
  std::vector<std::string> people;
  bool favorite = false;
  double latitude = -180;
  double longitude = -180;
  std::optional<int64_t> timezone_offset;
  double modification_date = 600000100;
};

class PhotosFixture {
 public:
  // A new library at `root` (made if missing) with its root folder.
  PhotosFixture(std::string root, PhotosModel model,
                PhotosLayout layout = PhotosLayout::kBundle);
  ~PhotosFixture();
  PhotosFixture(const PhotosFixture&) = delete;
  PhotosFixture& operator=(const PhotosFixture&) = delete;

  int64_t root_folder() const { return root_folder_; }
  // A folder, an album (or a row of another ZKIND) in `parent` at
  // `position` (Z_FOK_PARENTFOLDER); Z_PK.
  int64_t AddFolder(const std::string& title, int64_t parent, double position);
  int64_t AddAlbum(const std::string& title, int64_t parent, double position,
                   int64_t kind = 2, bool trashed = false,
                   std::optional<std::string> uuid = std::nullopt);
  // An asset with its attributes, resource, caption, keywords and people;
  // Z_PK. No file is written.
  int64_t AddAsset(const FixtureAsset& asset);
  void AddMember(int64_t album, int64_t asset, double position);
  // Runs `sql` on the database (to damage it); false when it fails.
  bool Exec(const std::string& sql);
  // Closes the database, leaving its -wal and -shm.
  void Close();

  // The location of an asset's files as the reader computes them.
  PhotosAssetLocation LocationOf(const FixtureAsset& asset) const;
  // Writes `bytes` as the asset's original (directories made).
  std::string WriteOriginal(const FixtureAsset& asset,
                            const std::string& bytes) const;
  // Writes `bytes` at `path` (directories made).
  static void WriteAt(const std::string& path, const std::string& bytes);

  const std::string& root() const { return root_; }
  std::string database_path() const;

 private:
  std::string AlbumUuid();

  std::string root_;
  PhotosModel model_;
  PhotosLayout layout_;
  sqlite3* db_ = nullptr;
  int64_t root_folder_ = 0;
  int64_t next_uuid_ = 1;
};

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_PHOTOS_FIXTURE_H_
