// The fixture builder of Photos libraries.
#include "platform/testing/photos_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace platform::testing {
namespace {

// Builds a Photos library on disk for tests: the constructor makes the directories, creates the
// schema under the table and column names the model gives, and adds the root rows. The add methods
// then insert folders, albums, assets and memberships through one shared SQLite handle and return
// row keys, which later calls take as parents, albums or assets. Rows must therefore be added
// parent first and before Close. File writing is separate: it shares only the location rule with
// the asset rows, so rows and files can be made in either order, or one without the other.
std::string N(int64_t n) { return std::to_string(n); }

}  // namespace

// The values fill the struct by position: asset table flag, then the album, folder, asset, keyword
// and attributes entities, then the three naming flags. Two swapped numbers still compile. A
// model's numbers, and those the constructor derives from them, must all differ, because Z_ENT is
// a primary key.
PhotosModel Photos5Model() {
  return {"Photos 5", true, 26, 32, 34, 37, 1, false, false, false};
}
PhotosModel Photos8Model() {
  return {"Photos 8", false, 28, 36, 3, 47, 1, false, false, false};
}
PhotosModel Photos11_1Model() {
  return {"Photos 11.1", false, 33, 41, 3, 52, 1, true, true, true};
}
// The one model here whose attributes entity is not 1: its keyword table is Z_2KEYWORDS, so a
// reader that assumes Z_1KEYWORDS fails on it.
PhotosModel RenumberedModel() {
  return {"renumbered", false, 41, 49, 5, 60, 2, true, true, true};
}

// Needs a root without a library: on an existing database the first CREATE TABLE fails and the
// constructor throws. The schema has to come before the AddAlbum calls at the end, which insert
// into it.
PhotosFixture::PhotosFixture(std::string root, PhotosModel model,
                             PhotosLayout layout)
    : root_(std::move(root)), model_(std::move(model)), layout_(layout) {
  // SQLite creates a missing database file but not its directories, so this must run before the
  // open and name the same directory as database_path().
  const std::string db_dir =
      root_ + (layout_ == PhotosLayout::kDevice ? "/PhotoData" : "/database");
  std::filesystem::create_directories(db_dir);
  if (layout_ == PhotosLayout::kDevice) {
    std::filesystem::create_directories(root_ + "/DCIM");
  }
  if (sqlite3_open(database_path().c_str(), &db_) != SQLITE_OK) {
    throw std::runtime_error("cannot make " + database_path());
  }
  // The application leaves recent changes in the log: so does the fixture.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const int64_t n = model_.album_entity, m = model_.asset_entity;
  const int64_t k = model_.keyword_entity, a = model_.attributes_entity;
  const std::string asset_table =
      model_.generic_asset ? "ZGENERICASSET" : "ZASSET";
  const std::string members = "Z_" + N(n) + "ASSETS";
  // With wal_autocheckpoint=0 no commit moves pages from the log to the main file, and the close
  // setting above covers the last step. Losing either could leave the -wal file empty or gone. The
  // other entity numbers are offsets from the model's: for Photos 8 (album 28, keyword 47,
  // attributes 1) GenericAlbum is 27, DetectedFace 19, Person 54, AssetDescription 6 and
  // InternalResource 46.
  std::string sql =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
      "PRAGMA synchronous=OFF;"
      "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR,"
      " Z_SUPER INTEGER, Z_MAX INTEGER);"
      "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID "
      "VARCHAR(255), Z_PLIST BLOB);"
      "INSERT INTO Z_PRIMARYKEY VALUES (" +
      N(a) + ", 'AdditionalAssetAttributes', 0, 0), (" + N(n - 1) +
      ", 'GenericAlbum', 0, 0), (" + N(n) + ", 'Album', " + N(n - 1) +
      ", 0), (" + N(model_.folder_entity) + ", 'Folder', " + N(n - 1) +
      ", 0), (" + N(k) + ", 'Keyword', 0, 0), (" + N(k + 7) +
      ", 'Person', 0, 0), (" + N(n - 9) + ", 'DetectedFace', 0, 0), (" +
      N(a + 5) + ", 'AssetDescription', 0, 0), (" + N(k - 1) +
      ", 'InternalResource', 0, 0);";
  // Photos 5 gets GenericAsset 34 and Asset 35 with 34 as its parent. Table and column names use
  // the parent's 34, while asset rows carry 35, as AddAsset writes them.
  if (model_.generic_asset) {
    sql += "INSERT INTO Z_PRIMARYKEY VALUES (" + N(m) +
           ", 'GenericAsset', 0, 0), (" + N(m + 1) + ", 'Asset', " + N(m) +
           ", 0);";
  } else {
    sql += "INSERT INTO Z_PRIMARYKEY VALUES (" + N(m) + ", 'Asset', 0, 0);";
  }
  // For Photos 8 the membership table is Z_28ASSETS with columns Z_28ALBUMS, Z_3ASSETS and
  // Z_FOK_3ASSETS, and the look-alike is Z_27KEYASSETS. Quoting leaves the table's name as it is
  // and changes only the CREATE text that SQLite keeps in its schema table, which matters to a
  // reader that parses that text.
  sql += "CREATE TABLE " + asset_table +
         " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
         "ZAVALANCHEPICKTYPE INTEGER, ZFAVORITE INTEGER, " +
         std::string(model_.adjustments_state ? "ZADJUSTMENTSSTATE"
                                              : "ZHASADJUSTMENTS") +
         " INTEGER, ZHIDDEN INTEGER, ZKIND INTEGER, ZKINDSUBTYPE INTEGER, "
         "ZSAVEDASSETTYPE INTEGER, ZTRASHEDSTATE INTEGER, "
         "ZADDITIONALATTRIBUTES INTEGER, ZADJUSTMENTTIMESTAMP TIMESTAMP, "
         "ZDATECREATED TIMESTAMP, ZLATITUDE FLOAT, ZLONGITUDE FLOAT, "
         "ZMODIFICATIONDATE TIMESTAMP, ZAVALANCHEUUID VARCHAR, "
         "ZCLOUDASSETGUID VARCHAR, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, "
         "ZUNIFORMTYPEIDENTIFIER VARCHAR, ZUUID VARCHAR);"
         "CREATE INDEX Z_Asset_byUuid ON " +
         asset_table +
         " (ZUUID);"
         "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, "
         "Z_ENT INTEGER, Z_OPT INTEGER, ZTIMEZONEOFFSET INTEGER, ZASSET "
         "INTEGER, ZORIGINALFILENAME VARCHAR, ZTITLE VARCHAR);"
         "CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER,"
         " Z_OPT INTEGER, ZCUSTOMSORTASCENDING INTEGER, ZCUSTOMSORTKEY "
         "INTEGER, ZKIND INTEGER, ZTRASHEDSTATE INTEGER, ZPARENTFOLDER "
         "INTEGER, Z_FOK_PARENTFOLDER INTEGER, ZCREATIONDATE TIMESTAMP, "
         "ZCLOUDGUID VARCHAR, ZTITLE VARCHAR, ZUUID VARCHAR);"
         "CREATE INDEX ZGENERICALBUM_ZPARENTFOLDER_INDEX ON ZGENERICALBUM "
         "(ZPARENTFOLDER);"
         "CREATE TABLE " +
         std::string(model_.quoted_members ? "\"" + members + "\"" : members) +
         " (Z_" + N(n) + "ALBUMS INTEGER, Z_" + N(m) +
         "ASSETS INTEGER, Z_FOK_" + N(m) + "ASSETS INTEGER, PRIMARY KEY (Z_" +
         N(n) + "ALBUMS, Z_" + N(m) +
         "ASSETS));"
         // A table whose name the pattern Z_%ASSETS also matches.
         "CREATE TABLE Z_" +
         N(n - 1) + "KEYASSETS (Z_" + N(n - 1) + "ALBUMS INTEGER, Z_" + N(m) +
         "ASSETS INTEGER);"
         "CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, Z_ENT "
         "INTEGER, ZDATASTORESUBTYPE INTEGER, ZLOCALAVAILABILITY INTEGER, "
         "ZRESOURCETYPE INTEGER, ZASSET INTEGER);"
         "CREATE INDEX ZINTERNALRESOURCE_ZASSET_INDEX ON ZINTERNALRESOURCE "
         "(ZASSET);"
         "CREATE TABLE ZASSETDESCRIPTION (Z_PK INTEGER PRIMARY KEY, "
         "ZASSETATTRIBUTES INTEGER, ZLONGDESCRIPTION VARCHAR);"
         "CREATE TABLE ZKEYWORD (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR);"
         "CREATE TABLE Z_" +
         N(a) + "KEYWORDS (Z_" + N(a) + "ASSETATTRIBUTES INTEGER, Z_" + N(k) +
         "KEYWORDS INTEGER);"
         "CREATE TABLE ZPERSON (Z_PK INTEGER PRIMARY KEY, ZFULLNAME VARCHAR, "
         "ZDISPLAYNAME VARCHAR);"
         "CREATE TABLE ZDETECTEDFACE (Z_PK INTEGER PRIMARY KEY, ZHIDDEN "
         "INTEGER, ZASSETVISIBLE INTEGER, " +
         std::string(model_.faces_for ? "ZASSETFORFACE" : "ZASSET") +
         " INTEGER, " +
         std::string(model_.faces_for ? "ZPERSONFORFACE" : "ZPERSON") +
         " INTEGER);";
  // One failing statement stops the rest of the script, so a partial schema ends in an exception
  // with SQLite's message rather than in a usable fixture.
  if (!Exec(sql)) throw std::runtime_error(sqlite3_errmsg(db_));
  // AddAlbum binds a number as the parent, so the root is first inserted with parent 0 and then
  // set to NULL by the update below.
  root_folder_ = AddAlbum("", 0, 0, 3999);
  Exec("UPDATE ZGENERICALBUM SET ZPARENTFOLDER = NULL WHERE Z_PK = " +
       N(root_folder_));
  // Rows of the root that are no albums: a smart album, an import session,
  // the project root.
  AddAlbum("Smart", root_folder_, 90000, 1507);
  AddAlbum("Import", root_folder_, 90001, 1506);
  AddAlbum("", root_folder_, 90002, 3998);
}

PhotosFixture::~PhotosFixture() { Close(); }

// Each insert finalizes its statement, so none is left open to make sqlite3_close refuse. Clearing
// the pointer lets the destructor call this again after a test has closed the library. Later calls
// that add rows need an open handle; the path and file methods do not use it.
void PhotosFixture::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::string PhotosFixture::database_path() const {
  return root_ + (layout_ == PhotosLayout::kDevice ? "/PhotoData/Photos.sqlite"
                                                   : "/database/Photos.sqlite");
}

// Takes several statements at once. They run in order up to the first failure, and those before it
// keep their effect unless `sql` opened a transaction.
bool PhotosFixture::Exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Numbers the albums of one fixture in order, so a test sees the same identifiers on each run. The
// constructor's four rows use 1 to 4; the next one ends in 000000000005. The text has 36
// characters plus the terminator, which fits the 40 bytes.
std::string PhotosFixture::AlbumUuid() {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "A1B0C0DE-0000-4000-8000-%012lld",
                static_cast<long long>(next_uuid_++));
  return uuid;
}

int64_t PhotosFixture::AddFolder(const std::string& title, int64_t parent,
                                 double position) {
  return AddAlbum(title, parent, position, 4000);
}

// Inserts any row of ZGENERICALBUM, folders and the root included; `kind` decides what it is. The
// key it returns is the `parent` for rows placed inside it.
int64_t PhotosFixture::AddAlbum(const std::string& title, int64_t parent,
                                double position, int64_t kind, bool trashed,
                                std::optional<std::string> uuid) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_,
                     "INSERT INTO ZGENERICALBUM (Z_ENT, ZKIND, ZTRASHEDSTATE, "
                     "ZPARENTFOLDER, Z_FOK_PARENTFOLDER, ZTITLE, ZUUID) VALUES "
                     "(?, ?, ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  // Kinds 4000 and 3999 are stored as the folder entity and the rest as the album entity, so a
  // reader may tell them apart by Z_ENT or by ZKIND.
  const int64_t entity =
      kind == 4000 || kind == 3999 ? model_.folder_entity : model_.album_entity;
  sqlite3_bind_int64(st, 1, entity);
  sqlite3_bind_int64(st, 2, kind);
  sqlite3_bind_int64(st, 3, trashed ? 1 : 0);
  sqlite3_bind_int64(st, 4, parent);
  sqlite3_bind_double(st, 5, position);
  sqlite3_bind_text(st, 6, title.c_str(), -1, SQLITE_TRANSIENT);
  // The argument of value_or is evaluated even when a uuid is passed, so such a call also uses up
  // a number. ZUUID has no unique constraint: a test can give two albums the same one.
  const std::string id = uuid.value_or(AlbumUuid());
  sqlite3_bind_text(st, 7, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return sqlite3_last_insert_rowid(db_);
}

// AddAsset and WriteOriginal both go through here, which keeps the stored directory and name in
// step with the file. A uuid starting with "C" gives directory "C" in a bundle. An override that
// is set but empty is used as it is, not replaced by the default.
PhotosAssetLocation PhotosFixture::LocationOf(const FixtureAsset& asset) const {
  PhotosAssetLocation l;
  l.uuid = asset.uuid;
  const bool device = layout_ == PhotosLayout::kDevice;
  l.directory = asset.directory.value_or(device ? std::string("DCIM/100APPLE")
                                                : asset.uuid.substr(0, 1));
  l.filename = asset.filename.value_or(device ? asset.original_filename
                                              : asset.uuid + ".jpeg");
  l.kind = asset.kind;
  l.saved_type = asset.saved_type;
  return l;
}

// Inserts the asset row first, because the other rows refer to its key, then the attributes row,
// then links the two in both directions. Captions and keywords hang on the attributes key,
// resources and faces on the asset key.
int64_t PhotosFixture::AddAsset(const FixtureAsset& asset) {
  const std::string table = model_.generic_asset ? "ZGENERICASSET" : "ZASSET";
  const PhotosAssetLocation l = LocationOf(asset);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db_,
      ("INSERT INTO " + table + " (Z_ENT, ZAVALANCHEPICKTYPE, ZFAVORITE, " +
       (model_.adjustments_state ? "ZADJUSTMENTSSTATE" : "ZHASADJUSTMENTS") +
       ", ZHIDDEN, ZKIND, ZSAVEDASSETTYPE, ZTRASHEDSTATE, ZDATECREATED, "
       "ZLATITUDE, ZLONGITUDE, ZMODIFICATIONDATE, ZAVALANCHEUUID, "
       "ZCLOUDASSETGUID, ZDIRECTORY, ZFILENAME, ZUUID) VALUES (?, ?, ?, ?, ?, "
       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .c_str(),
      -1, &st, nullptr);
  // Unset values become NULL and empty strings stay empty text, a difference a reader can see. It
  // captures `st` by reference, so it also serves the second statement below.
  const auto text = [&](int i, const std::optional<std::string>& v) {
    if (v) {
      sqlite3_bind_text(st, i, v->c_str(), static_cast<int>(v->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, i);
    }
  };
  sqlite3_bind_int64(
      st, 1,
      model_.generic_asset ? model_.asset_entity + 1 : model_.asset_entity);
  sqlite3_bind_int64(st, 2, asset.avalanche_pick);
  sqlite3_bind_int64(st, 3, asset.favorite ? 1 : 0);
  // The edited mark is 2 in ZADJUSTMENTSSTATE but 1 in ZHASADJUSTMENTS; unedited is 0 in both.
  sqlite3_bind_int64(st, 4,
                     asset.adjusted ? (model_.adjustments_state ? 2 : 1) : 0);
  sqlite3_bind_int64(st, 5, asset.hidden ? 1 : 0);
  sqlite3_bind_int64(st, 6, asset.kind);
  sqlite3_bind_int64(st, 7, asset.saved_type);
  sqlite3_bind_int64(st, 8, asset.trashed ? 1 : 0);
  sqlite3_bind_double(st, 9, asset.date);
  sqlite3_bind_double(st, 10, asset.latitude);
  sqlite3_bind_double(st, 11, asset.longitude);
  sqlite3_bind_double(st, 12, asset.modification_date);
  text(13, asset.avalanche_uuid);
  text(14, asset.cloud_guid);
  text(15, l.directory);
  text(16, l.filename);
  text(17, asset.uuid);
  sqlite3_step(st);
  sqlite3_finalize(st);
  const int64_t pk = sqlite3_last_insert_rowid(db_);

  sqlite3_prepare_v2(db_,
                     "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET, "
                     "ZORIGINALFILENAME, ZTITLE, ZTIMEZONEOFFSET) VALUES (?, "
                     "?, ?, ?)",
                     -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, pk);
  text(2, asset.original_filename);
  text(3, asset.title);
  if (asset.timezone_offset) {
    sqlite3_bind_int64(st, 4, *asset.timezone_offset);
  } else {
    sqlite3_bind_null(st, 4);
  }
  sqlite3_step(st);
  sqlite3_finalize(st);
  const int64_t attributes = sqlite3_last_insert_rowid(db_);
  // The back link has to wait until now, since the attributes key exists only after its own
  // insert.
  Exec("UPDATE " + table + " SET ZADDITIONALATTRIBUTES = " + N(attributes) +
       " WHERE Z_PK = " + N(pk));
  // Each asset gets two resource rows. Only the first follows local_availability; the second is
  // always 1, so a reader that ignores the type would find an available resource even when the
  // test sets 0.
  Exec(
      "INSERT INTO ZINTERNALRESOURCE (ZDATASTORESUBTYPE, ZLOCALAVAILABILITY,"
      " ZRESOURCETYPE, ZASSET) VALUES (1, " +
      N(asset.local_availability) + ", 0, " + N(pk) + "), (17, 1, 5, " + N(pk) +
      ")");
  // Text goes through a bound parameter, so a caption such as "It's" needs no escaping. The
  // statements given to Exec around it are joined only from names and numbers.
  const auto insert_text = [&](const std::string& sql, const std::string& v) {
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, v.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    return sqlite3_last_insert_rowid(db_);
  };
  if (asset.caption) {
    insert_text(
        "INSERT INTO ZASSETDESCRIPTION (ZASSETATTRIBUTES, "
        "ZLONGDESCRIPTION) VALUES (" +
            N(attributes) + ", ?)",
        *asset.caption);
  }
  const std::string a = N(model_.attributes_entity);
  const std::string k = N(model_.keyword_entity);
  // A keyword gets a new ZKEYWORD row each time, so two assets with the same keyword point to two
  // rows of equal title.
  for (const std::string& keyword : asset.keywords) {
    const int64_t kw =
        insert_text("INSERT INTO ZKEYWORD (ZTITLE) VALUES (?)", keyword);
    Exec("INSERT INTO Z_" + a + "KEYWORDS (Z_" + a + "ASSETATTRIBUTES, Z_" + k +
         "KEYWORDS) VALUES (" + N(attributes) + ", " + N(kw) + ")");
  }
  const std::string face_asset = model_.faces_for ? "ZASSETFORFACE" : "ZASSET";
  const std::string face_person =
      model_.faces_for ? "ZPERSONFORFACE" : "ZPERSON";
  // As with keywords, a name used on two assets makes two ZPERSON rows.
  for (const std::string& person : asset.people) {
    const int64_t p =
        insert_text("INSERT INTO ZPERSON (ZFULLNAME) VALUES (?)", person);
    Exec("INSERT INTO ZDETECTEDFACE (ZHIDDEN, ZASSETVISIBLE, " + face_asset +
         ", " + face_person + ") VALUES (0, 1, " + N(pk) + ", " + N(p) + ")");
  }
  // A face the user hid, and one of nobody named: neither is a person.
  const int64_t hidden =
      insert_text("INSERT INTO ZPERSON (ZFULLNAME) VALUES (?)", "Hidden Face");
  // These two rows come with each asset, so one with two people has four faces, of which a reader
  // should report two.
  Exec("INSERT INTO ZDETECTEDFACE (ZHIDDEN, ZASSETVISIBLE, " + face_asset +
       ", " + face_person + ") VALUES (1, 1, " + N(pk) + ", " + N(hidden) +
       "), (0, 1, " + N(pk) + ", NULL)");
  // The key was saved after the first insert; by now SQLite's last row id belongs to a face.
  return pk;
}

// The album and asset pair is the primary key, so adding the same pair again changes nothing and
// the first position stays. to_string keeps six decimals: 1.5 is written as 1.500000, and
// positions closer together than that become equal.
void PhotosFixture::AddMember(int64_t album, int64_t asset, double position) {
  const std::string n = N(model_.album_entity), m = N(model_.asset_entity);
  Exec("INSERT INTO Z_" + n + "ASSETS (Z_" + n + "ALBUMS, Z_" + m +
       "ASSETS, Z_FOK_" + m + "ASSETS) VALUES (" + N(album) + ", " + N(asset) +
       ", " + std::to_string(position) + ")");
}

// Replaces an existing file. The temporary stream closes at the end of its statement, so the bytes
// are out of its buffer when the method returns.
void PhotosFixture::WriteAt(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the path written, or an empty string, with no file made, when OriginalPath has no path
// for the asset's location.
std::string PhotosFixture::WriteOriginal(const FixtureAsset& asset,
                                         const std::string& bytes) const {
  const std::optional<std::string> path =
      OriginalPath(layout_, root_, LocationOf(asset));
  if (!path) return "";
  WriteAt(*path, bytes);
  return *path;
}

}  // namespace platform::testing
