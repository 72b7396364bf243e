// The tables and columns of a Photos library's database, found in the
// database itself: entity numbers from Z_PRIMARYKEY, each entity's table from
// its root entity, the album-asset table from the numbers, and every column
// confirmed with PRAGMA table_info. Nothing is taken from a table of known
// versions, so a new version that keeps the rules is read as well.
#ifndef LUMAROLL_PLATFORM_LIBRARY_PHOTOS_SCHEMA_H_
#define LUMAROLL_PLATFORM_LIBRARY_PHOTOS_SCHEMA_H_

#include <optional>
#include <string>

#include "platform/library/sqlite_reader.h"

namespace platform {

// Every name is ready for SQL (quoted with QuoteSqlIdentifier). A column the
// database lacks, where one can be done without, is an SQL expression that
// gives the neutral value instead (NULL or 0).
struct PhotosSchema {
  struct Assets {
    std::string table;
    std::string pk, uuid, directory, filename, date_created, kind;
    std::string trashed, hidden, avalanche_uuid, avalanche_pick, saved_type;
    std::string cloud_guid, adjusted, modification_date, adjustment_time;
    std::string favorite, latitude, longitude;
    // Z_PK of the asset's additional attributes, or NULL.
    std::string attributes_pk;
  } assets;
  struct Albums {
    std::string table;
    std::string pk, kind, title, uuid, parent, parent_order, trashed;
  } albums;
  // The album-asset table: album Z_PK, asset Z_PK, the album's manual order.
  struct Members {
    std::string table, album, asset, order;
  } members;
  // Additional asset attributes; `table` empty when there are none.
  struct Attributes {
    std::string table, pk, asset, original_filename, title, timezone_offset;
  } attributes;
  // Resources of assets; `table` empty when there are none.
  struct Resources {
    std::string table, asset, datastore_subtype, local_availability;
  } resources;
  // Metadata the user typed in; a `table` empty when it is not there.
  struct Descriptions {
    std::string table, attributes, text;
  } descriptions;
  struct Keywords {
    std::string table, pk, title;
    std::string join_table, join_attributes, join_keyword;
  } keywords;
  struct Faces {
    std::string table, asset, person, hidden, asset_visible;
    std::string person_table, person_pk, full_name, display_name;
  } faces;
};

// The schema of the open database, or nothing with `error` saying what was
// found missing.
std::optional<PhotosSchema> DiscoverPhotosSchema(SqliteReader& reader,
                                                 std::string* error);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_LIBRARY_PHOTOS_SCHEMA_H_
