// What the user typed in about one Photos asset: title, caption, keywords,
// favourite, people, date with its offset, place and the time of the last
// change, read with a few indexed queries for that one asset.
#include <algorithm>
#include <cmath>

#include "platform/library/library_names.h"
#include "platform/library/photos_library.h"
#include "platform/library/photos_objects.h"

namespace platform {
namespace {

std::string Col(const char* alias, const std::string& expr) {
  return !expr.empty() && expr[0] == '"' ? std::string(alias) + "." + expr
                                         : expr;
}

// The texts that one query with ?1 bound to `key` gives, non-empty, listed
// once each, sorted.
std::vector<std::string> Texts(SqliteReader& reader, const std::string& sql,
                               int64_t key) {
  std::vector<std::string> out;
  std::optional<SqliteStatement> st = reader.Prepare(sql);
  if (!st) return out;
  st->BindInt(1, key);
  while (st->Step()) {
    std::optional<std::string> text = st->Text(0);
    if (text && !text->empty()) out.push_back(NameTitle(*text));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A place coordinate, or nothing for the application's "none" (-180) and
// values no place has.
std::optional<double> Coordinate(const SqliteStatement& st, int column,
                                 double limit) {
  if (st.IsNull(column)) return std::nullopt;
  const double v = st.Double(column);
  if (!std::isfinite(v) || v == -180.0 || std::fabs(v) > limit) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

AssetMetadata PhotosAsset::Metadata() const {
  AssetMetadata m;
  const PhotosSchema& s = store_->schema;
  SqliteReader& reader = *store_->reader;
  std::lock_guard<std::mutex> lock(reader.mutex());

  std::string attributes = "NULL, NULL, NULL";
  std::string join;
  if (!s.attributes.table.empty()) {
    attributes = "t." + s.attributes.pk + ", " + Col("t", s.attributes.title) +
                 ", " + Col("t", s.attributes.timezone_offset);
    join = " LEFT JOIN " + s.attributes.table + " t ON " +
           (s.assets.attributes_pk == "NULL"
                ? "t." + s.attributes.asset + " = a." + s.assets.pk
                : "t." + s.attributes.pk + " = " +
                      Col("a", s.assets.attributes_pk));
  }
  std::optional<SqliteStatement> st = reader.Prepare(
      "SELECT " + attributes + ", " + Col("a", s.assets.favorite) + ", a." +
      s.assets.date_created + ", " + Col("a", s.assets.latitude) + ", " +
      Col("a", s.assets.longitude) + ", " +
      Col("a", s.assets.modification_date) + " FROM " + s.assets.table + " a" +
      join + " WHERE a." + s.assets.pk + " = ?1 LIMIT 1");
  if (!st) return m;
  st->BindInt(1, row_.pk);
  if (!st->Step()) return m;
  // Z_PK of the attributes row; 0 when there is none (no row has 0).
  const int64_t attributes_pk = st->IsNull(0) ? 0 : st->Int(0);
  if (std::optional<std::string> title = st->Text(1);
      title && !title->empty()) {
    m.title = NameTitle(*title);
  }
  if (!st->IsNull(2)) {
    const int64_t offset = st->Int(2);
    // No place on earth is more than 18 hours from UTC.
    if (offset >= -18 * 3600 && offset <= 18 * 3600) {
      m.utc_offset_seconds = static_cast<int>(offset);
    }
  }
  m.favorite = st->Int(3) != 0;
  if (!st->IsNull(4)) m.date_taken = PhotosDate(st->Double(4));
  m.latitude = Coordinate(*st, 5, 90);
  m.longitude = Coordinate(*st, 6, 180);
  if (!m.latitude || !m.longitude) m.latitude = m.longitude = std::nullopt;
  if (!st->IsNull(7)) m.modified = PhotosDate(st->Double(7));

  if (attributes_pk != 0 && !s.descriptions.table.empty()) {
    std::vector<std::string> captions = Texts(
        reader,
        "SELECT " + s.descriptions.text + " FROM " + s.descriptions.table +
            " WHERE " + s.descriptions.attributes + " = ?1",
        attributes_pk);
    if (!captions.empty()) m.caption = captions.front();
  }
  if (attributes_pk != 0 && !s.keywords.table.empty()) {
    m.keywords = Texts(reader,
                       "SELECT k." + s.keywords.title + " FROM " +
                           s.keywords.join_table + " j JOIN " +
                           s.keywords.table + " k ON k." + s.keywords.pk +
                           " = j." + s.keywords.join_keyword + " WHERE j." +
                           s.keywords.join_attributes + " = ?1",
                       attributes_pk);
  }
  if (!s.faces.table.empty()) {
    const auto& f = s.faces;
    m.people = Texts(
        reader,
        "SELECT COALESCE(NULLIF(" + Col("p", f.full_name) + ", ''), " +
            Col("p", f.display_name) + ") FROM " + f.table + " f JOIN " +
            f.person_table + " p ON p." + f.person_pk + " = f." + f.person +
            " WHERE f." + f.asset + " = ?1 AND IFNULL(" + Col("f", f.hidden) +
            ", 0) = 0 AND IFNULL(" + Col("f", f.asset_visible) + ", 1) != 0",
        row_.pk);
  }
  return m;
}

}  // namespace platform
