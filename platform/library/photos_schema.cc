// Schema discovery for the Photos library reader.
#include "platform/library/photos_schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace platform {
namespace {

// Builds SQL-ready table and column names for a Photos database by reading the database's own
// catalogue. Discovery first loads the table names and the Z_PRIMARYKEY entities, and every later
// lookup goes through those two maps. DiscoverPhotosSchema then resolves assets, albums and their
// join table, which must exist, followed by attributes, resources, descriptions, keywords and
// faces, which may be absent. For each table a ColumnPicker holds the columns found and turns a
// wanted name into a quoted one or a fallback expression. The reader's mutex is held throughout,
// and the first required thing found missing ends the work with a message.
struct Entity {
  int64_t number = 0;
  // Number of the parent entity; 0 marks a root, where the climb in TableOf stops.
  int64_t super = 0;
};

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for a negative char, which a byte of a non-ASCII name
  // can be.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name as written in the schema, without quotes around it.
std::string Unquoted(std::string name) {
  // A lone quote character would otherwise count as both opening and closing quote. With the
  // quotes, "ZASSET" has 8 characters, and substr(1, 6) leaves ZASSET.
  if (name.size() >= 2) {
    const char first = name.front(), last = name.back();
    if ((first == '"' && last == '"') || (first == '`' && last == '`') ||
        (first == '[' && last == ']') || (first == '\'' && last == '\'')) {
      return name.substr(1, name.size() - 2);
    }
  }
  return name;
}

// Does no locking itself, so the caller must hold the reader's mutex for as long as it calls in
// here. The reader and the error string are borrowed and must outlive it.
class Discovery {
 public:
  Discovery(SqliteReader& reader, std::string* error)
      : reader_(reader), error_(error) {}

  // Must succeed before any lookup: Number, TableOf and RealTable see only the maps filled here,
  // and would report everything as missing.
  bool LoadEntitiesAndTables() {
    std::optional<SqliteStatement> tables = reader_.Prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table'", error_);
    if (!tables) return false;
    while (tables->Step()) {
      if (std::optional<std::string> name = tables->Text(0)) {
        // Keyed in capitals so that lookups ignore case, while the value keeps the spelling the
        // database uses.
        tables_.emplace(Upper(Unquoted(*name)), *name);
      }
    }
    // Step returns false both at the end and on an error. Without this check a list cut short
    // would pass for a database that lacks tables.
    if (tables->failed()) return Fail("its list of tables cannot be read");
    if (!tables_.count("Z_PRIMARYKEY")) {
      return Fail("it has no Z_PRIMARYKEY table, so it is no Photos database");
    }
    std::optional<SqliteStatement> rows = reader_.Prepare(
        "SELECT Z_ENT, Z_NAME, Z_SUPER FROM Z_PRIMARYKEY", error_);
    if (!rows) return Fail("its Z_PRIMARYKEY table cannot be read");
    while (rows->Step()) {
      std::optional<std::string> name = rows->Text(1);
      // An entity without a name could never be looked up, so its row is skipped rather than
      // failing the load.
      if (!name) continue;
      entities_.emplace(*name, Entity{rows->Int(0), rows->Int(2)});
    }
    if (rows->failed()) return Fail("its Z_PRIMARYKEY table cannot be read");
    return true;
  }

  std::optional<int64_t> Number(const std::string& entity) const {
    auto it = entities_.find(entity);
    if (it == entities_.end()) return std::nullopt;
    return it->second.number;
  }

  // The real name of the table of `entity` (its root entity's, "Z" and the
  // name in capitals); nothing when the entity or the table is missing.
  std::optional<std::string> TableOf(const std::string& entity) const {
    // A sub-entity shares its root's table, so the climb follows super numbers up to 0. If Album
    // has super 25, and entity 25 is GenericAlbum with super 0, the result is the table
    // ZGENERICALBUM.
    auto it = entities_.find(entity);
    if (it == entities_.end()) return std::nullopt;
    std::string root = entity;
    // Bounded: a cycle of supers in a damaged database ends the climb.
    for (int step = 0; step < 64 && it->second.super != 0; ++step) {
      auto parent = std::find_if(
          entities_.begin(), entities_.end(),
          [&](const auto& e) { return e.second.number == it->second.super; });
      // A super number that no entity carries ends the climb, and the last entity reached serves
      // as the root.
      if (parent == entities_.end()) break;
      root = parent->first;
      it = parent;
    }
    return RealTable("Z" + Upper(root));
  }

  std::optional<std::string> RealTable(const std::string& name) const {
    auto t = tables_.find(Upper(name));
    if (t == tables_.end()) return std::nullopt;
    return t->second;
  }

  // The columns of `table`, in capitals.
  std::set<std::string> Columns(const std::string& table) {
    // An empty set when the statement cannot be prepared; a required column then shows up as
    // missing, and an optional one gets its fallback.
    std::set<std::string> out;
    std::optional<SqliteStatement> info =
        reader_.Prepare("PRAGMA table_info(" + QuoteSqlIdentifier(table) + ")");
    if (!info) return out;
    while (info->Step()) {
      // Column 1 of a table_info row is the column's name; column 0 is its position.
      if (std::optional<std::string> name = info->Text(1)) {
        out.insert(Upper(*name));
      }
    }
    return out;
  }

  // Returns false so that a bool method can return the call directly; callers with another return
  // type ignore the result. It replaces any message already stored.
  bool Fail(const std::string& what) {
    *error_ = what;
    return false;
  }

 private:
  SqliteReader& reader_;
  std::string* error_;
  std::map<std::string, std::string> tables_;  // by name in capitals
  std::multimap<std::string, Entity> entities_;
};

// Picks columns of one table: a present column's quoted name, or a stand-in.
class ColumnPicker {
 public:
  ColumnPicker(std::string table, std::set<std::string> columns)
      : table_(std::move(table)), columns_(std::move(columns)) {}

  // Compares exactly, and the set is in capitals, so names must be passed in capitals too.
  bool Has(const std::string& name) const { return columns_.count(name) > 0; }
  // The fallback goes into the SQL unquoted, as an expression such as 0 or NULL, so a query keeps
  // its shape whether or not the column exists.
  std::string Optional(const std::string& name,
                       const std::string& fallback) const {
    return Has(name) ? QuoteSqlIdentifier(name) : fallback;
  }
  // The first of `names` present, else `fallback`.
  std::string FirstOf(std::initializer_list<std::string> names,
                      const std::string& fallback) const {
    for (const std::string& n : names) {
      if (Has(n)) return QuoteSqlIdentifier(n);
    }
    return fallback;
  }
  // Returns a quoted name even when the column is absent, so the result may be used only after
  // missing() has been found empty. Only the first absent column is remembered.
  std::string Required(const std::string& name) {
    if (!Has(name) && missing_.empty()) {
      missing_ = "its table " + table_ + " has no column " + name;
    }
    return QuoteSqlIdentifier(name);
  }
  const std::string& missing() const { return missing_; }

 private:
  std::string table_;
  std::set<std::string> columns_;
  std::string missing_;
};

}  // namespace

std::optional<PhotosSchema> DiscoverPhotosSchema(SqliteReader& reader,
                                                 std::string* error) {
  // The connection is opened without SQLite's own mutex, so this lock is what keeps other threads
  // off it while the statements below run.
  std::lock_guard<std::mutex> lock(reader.mutex());
  Discovery d(reader, error);
  if (!d.LoadEntitiesAndTables()) return std::nullopt;
  PhotosSchema s;

  // Photos 5 keeps assets in GenericAsset, whose sub-entity is Asset.
  const std::optional<int64_t> generic_asset = d.Number("GenericAsset");
  // GenericAsset wins when both entities exist. The number chosen here also names the asset
  // columns of the join table, so it must come from the same entity as the asset table below.
  const std::optional<int64_t> asset_number =
      generic_asset ? generic_asset : d.Number("Asset");
  const std::optional<int64_t> album_number = d.Number("Album");
  if (!asset_number || !album_number) {
    d.Fail("its Z_PRIMARYKEY names no Asset or no Album entity");
    return std::nullopt;
  }
  std::optional<std::string> asset_table =
      d.TableOf(generic_asset ? "GenericAsset" : "Asset");
  std::optional<std::string> album_table = d.TableOf("Album");
  if (!asset_table || !album_table) {
    d.Fail("it has no table of assets or of albums");
    return std::nullopt;
  }

  ColumnPicker a(*asset_table, d.Columns(*asset_table));
  s.assets.table = QuoteSqlIdentifier(*asset_table);
  s.assets.pk = a.Required("Z_PK");
  s.assets.uuid = a.Required("ZUUID");
  s.assets.directory = a.Required("ZDIRECTORY");
  s.assets.filename = a.Required("ZFILENAME");
  s.assets.date_created = a.Required("ZDATECREATED");
  s.assets.kind = a.Optional("ZKIND", "0");
  s.assets.trashed = a.Optional("ZTRASHEDSTATE", "0");
  s.assets.hidden = a.Optional("ZHIDDEN", "0");
  s.assets.avalanche_uuid = a.Optional("ZAVALANCHEUUID", "NULL");
  s.assets.avalanche_pick = a.Optional("ZAVALANCHEPICKTYPE", "0");
  s.assets.saved_type = a.Optional("ZSAVEDASSETTYPE", "0");
  s.assets.cloud_guid = a.Optional("ZCLOUDASSETGUID", "NULL");
  // Order is preference: with both columns present, ZADJUSTMENTSSTATE is taken.
  s.assets.adjusted = a.FirstOf({"ZADJUSTMENTSSTATE", "ZHASADJUSTMENTS"}, "0");
  s.assets.modification_date = a.Optional("ZMODIFICATIONDATE", "NULL");
  s.assets.adjustment_time = a.Optional("ZADJUSTMENTTIMESTAMP", "NULL");
  s.assets.favorite = a.Optional("ZFAVORITE", "0");
  s.assets.latitude = a.Optional("ZLATITUDE", "NULL");
  s.assets.longitude = a.Optional("ZLONGITUDE", "NULL");
  s.assets.attributes_pk = a.Optional("ZADDITIONALATTRIBUTES", "NULL");
  // One check after all the picks covers every Required call above. If ZUUID and ZFILENAME are
  // both absent, the message names ZUUID, the first asked for.
  if (!a.missing().empty()) {
    d.Fail(a.missing());
    return std::nullopt;
  }

  ColumnPicker g(*album_table, d.Columns(*album_table));
  s.albums.table = QuoteSqlIdentifier(*album_table);
  s.albums.pk = g.Required("Z_PK");
  s.albums.kind = g.Required("ZKIND");
  s.albums.title = g.Required("ZTITLE");
  s.albums.uuid = g.Required("ZUUID");
  s.albums.parent = g.Optional("ZPARENTFOLDER", "NULL");
  s.albums.parent_order = g.Optional("Z_FOK_PARENTFOLDER", "0");
  s.albums.trashed = g.Optional("ZTRASHEDSTATE", "0");
  if (!g.missing().empty()) {
    d.Fail(g.missing());
    return std::nullopt;
  }

  const std::string n = std::to_string(*album_number);
  const std::string m = std::to_string(*asset_number);
  // The join table is no entity, so its name is built from numbers. With album number 26 and asset
  // number 34 it is Z_26ASSETS, with columns Z_26ALBUMS and Z_34ASSETS and the order in
  // Z_FOK_34ASSETS.
  const std::string members_name = "Z_" + n + "ASSETS";
  std::optional<std::string> members = d.RealTable(members_name);
  if (!members) {
    d.Fail("it has no album-asset table " + members_name);
    return std::nullopt;
  }
  ColumnPicker j(*members, d.Columns(*members));
  s.members.table = QuoteSqlIdentifier(*members);
  s.members.album = j.Required("Z_" + n + "ALBUMS");
  s.members.asset = j.Required("Z_" + m + "ASSETS");
  s.members.order = j.Optional("Z_FOK_" + m + "ASSETS", "0");
  if (!j.missing().empty()) {
    d.Fail(j.missing());
    return std::nullopt;
  }

  // From here on nothing fails the discovery: a part whose table or key columns are absent keeps
  // its empty `table`, which tells users of the schema to do without it.
  if (std::optional<std::string> t = d.TableOf("AdditionalAssetAttributes")) {
    ColumnPicker c(*t, d.Columns(*t));
    if (c.Has("Z_PK") && c.Has("ZASSET")) {
      s.attributes.table = QuoteSqlIdentifier(*t);
      s.attributes.pk = QuoteSqlIdentifier("Z_PK");
      s.attributes.asset = QuoteSqlIdentifier("ZASSET");
      s.attributes.original_filename = c.Optional("ZORIGINALFILENAME", "NULL");
      s.attributes.title = c.Optional("ZTITLE", "NULL");
      s.attributes.timezone_offset = c.Optional("ZTIMEZONEOFFSET", "NULL");
    }
  }
  if (std::optional<std::string> t = d.TableOf("InternalResource")) {
    ColumnPicker c(*t, d.Columns(*t));
    if (c.Has("ZASSET") && c.Has("ZDATASTORESUBTYPE") &&
        c.Has("ZLOCALAVAILABILITY")) {
      // Filled by position, so the values must follow the field order of the struct. All are
      // strings, and a swapped pair would still compile.
      s.resources = {QuoteSqlIdentifier(*t), QuoteSqlIdentifier("ZASSET"),
                     QuoteSqlIdentifier("ZDATASTORESUBTYPE"),
                     QuoteSqlIdentifier("ZLOCALAVAILABILITY")};
    }
  }
  if (std::optional<std::string> t = d.TableOf("AssetDescription")) {
    ColumnPicker c(*t, d.Columns(*t));
    // Descriptions are tied to the row of additional attributes, not directly to the asset.
    if (c.Has("ZASSETATTRIBUTES") && c.Has("ZLONGDESCRIPTION")) {
      s.descriptions = {QuoteSqlIdentifier(*t),
                        QuoteSqlIdentifier("ZASSETATTRIBUTES"),
                        QuoteSqlIdentifier("ZLONGDESCRIPTION")};
    }
  }
  const std::optional<int64_t> attributes_number =
      d.Number("AdditionalAssetAttributes");
  const std::optional<int64_t> keyword_number = d.Number("Keyword");
  std::optional<std::string> keyword_table = d.TableOf("Keyword");
  if (attributes_number && keyword_number && keyword_table) {
    // If the attributes entity is number 1 and Keyword is 36, the join table is Z_1KEYWORDS with
    // columns Z_1ASSETATTRIBUTES and Z_36KEYWORDS.
    const std::string join_name =
        "Z_" + std::to_string(*attributes_number) + "KEYWORDS";
    const std::string join_attributes =
        "Z_" + std::to_string(*attributes_number) + "ASSETATTRIBUTES";
    const std::string join_keyword =
        "Z_" + std::to_string(*keyword_number) + "KEYWORDS";
    std::optional<std::string> join = d.RealTable(join_name);
    ColumnPicker k(*keyword_table, d.Columns(*keyword_table));
    if (join && k.Has("Z_PK") && k.Has("ZTITLE")) {
      ColumnPicker jc(*join, d.Columns(*join));
      // Both ends of the join are needed to get from an asset to a keyword; with one missing,
      // keywords are left out altogether.
      if (jc.Has(join_attributes) && jc.Has(join_keyword)) {
        s.keywords = {QuoteSqlIdentifier(*keyword_table),
                      QuoteSqlIdentifier("Z_PK"),
                      QuoteSqlIdentifier("ZTITLE"),
                      QuoteSqlIdentifier(*join),
                      QuoteSqlIdentifier(join_attributes),
                      QuoteSqlIdentifier(join_keyword)};
      }
    }
  }
  std::optional<std::string> face_table = d.TableOf("DetectedFace");
  std::optional<std::string> person_table = d.TableOf("Person");
  if (face_table && person_table) {
    ColumnPicker f(*face_table, d.Columns(*face_table));
    ColumnPicker p(*person_table, d.Columns(*person_table));
    // The empty fallback marks a missing column. It cannot be mistaken for a found one, since a
    // quoted name holds at least its two quotes.
    const std::string asset = f.FirstOf({"ZASSETFORFACE", "ZASSET"}, "");
    const std::string person = f.FirstOf({"ZPERSONFORFACE", "ZPERSON"}, "");
    if (!asset.empty() && !person.empty() && p.Has("Z_PK")) {
      // The two flags fall back to opposite values, hidden to 0 and asset visible to 1, so a
      // database without these columns does not have its faces ruled out by them.
      s.faces = {QuoteSqlIdentifier(*face_table),
                 asset,
                 person,
                 f.Optional("ZHIDDEN", "0"),
                 f.Optional("ZASSETVISIBLE", "1"),
                 QuoteSqlIdentifier(*person_table),
                 QuoteSqlIdentifier("Z_PK"),
                 p.Optional("ZFULLNAME", "NULL"),
                 p.Optional("ZDISPLAYNAME", "NULL")};
    }
  }
  return s;
}

}  // namespace platform
