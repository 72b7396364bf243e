// The Photos library reader: opening, the collection and asset fetches, and
// the asset objects' data.
#include "platform/library/photos_library.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <typeinfo>
#include <utility>

#include "platform/library/library_names.h"
#include "platform/library/photos_objects.h"
#include "platform/os/files.h"
#include "platform/os/parallel_for.h"

namespace platform {
namespace {

// ZKIND of the rows of the album table that are shown.
constexpr int64_t kKindAlbum = 2;
constexpr int64_t kKindSharedAlbum = 1505;
constexpr int64_t kKindRootFolder = 3999;
constexpr int64_t kKindFolder = 4000;

bool IsRegular(const std::optional<FileStatus>& status) {
  return status && status->regular;
}

// The originals of an album in one directory past which that directory is
// listed before they are looked at.
constexpr size_t kListAheadAfter = 64;

// Seconds from the Unix epoch to 2001-01-01 UTC.
constexpr double kEpoch2001 = 978307200;

// `expr` of the schema qualified with the table alias `alias`, unless it is
// a stand-in constant.
std::string Col(const char* alias, const std::string& expr) {
  return !expr.empty() && expr[0] == '"' ? std::string(alias) + "." + expr
                                         : expr;
}

// Text of the database as listed text: valid UTF-8 kept, anything else
// escaped, as the folder library escapes names.
std::optional<std::string> Listed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return NameTitle(*text);
}

std::optional<std::string> IdentifierOf(const std::optional<std::string>& uuid,
                                        std::string_view suffix) {
  if (!uuid || uuid->empty()) return std::nullopt;
  return NameTitle(*uuid) + std::string(suffix);
}

// The UUID of an identifier with `suffix`, or nothing.
std::optional<std::string> UuidOf(const std::string& id,
                                  std::string_view suffix) {
  if (id.size() <= suffix.size() ||
      id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return id.substr(0, id.size() - suffix.size());
}

// Whether the attributes row is found by the asset's key into it (a join on
// a primary key), not by the attributes' key back to the asset.
bool AttributesByKey(const PhotosSchema& s) {
  return s.assets.attributes_pk != "NULL";
}

// The columns every asset query reads, of the asset `a` and the tables that
// AssetJoins adds.
std::string AssetSelect(const PhotosSchema& s) {
  const auto& a = s.assets;
  std::string filename = "NULL";
  if (!s.attributes.table.empty() && s.attributes.original_filename != "NULL") {
    filename = "t." + s.attributes.original_filename;
    if (!AttributesByKey(s)) {
      // More than one row may name the asset: the first is read.
      filename = "(SELECT t." + s.attributes.original_filename + " FROM " +
                 s.attributes.table + " t WHERE t." + s.attributes.asset +
                 " = a." + a.pk + " LIMIT 1)";
    }
  }
  const std::string local =
      s.resources.table.empty() ? "1" : "r." + s.resources.local_availability;
  return "SELECT a." + a.pk + ", a." + a.uuid + ", a." + a.directory + ", a." +
         a.filename + ", a." + a.date_created + ", " + Col("a", a.kind) + ", " +
         Col("a", a.adjusted) + ", " + Col("a", a.saved_type) + ", " +
         Col("a", a.cloud_guid) + ", " + filename + ", " + local;
}

// The joins AssetSelect reads from, after the asset `a`: joins rather than a
// query a row, which cost several times as much in a large album. An asset
// with more than one original resource gives a row for each, one after the
// other: the first is the one read.
std::string AssetJoins(const PhotosSchema& s) {
  std::string joins;
  if (!s.attributes.table.empty() && AttributesByKey(s)) {
    joins += " LEFT JOIN " + s.attributes.table + " t ON t." + s.attributes.pk +
             " = " + Col("a", s.assets.attributes_pk);
  }
  if (!s.resources.table.empty()) {
    joins += " LEFT JOIN " + s.resources.table + " r ON r." +
             s.resources.asset + " = a." + s.assets.pk + " AND r." +
             s.resources.datastore_subtype + " = 1";
  }
  return joins;
}

// Shown: not trashed, not hidden, not a burst frame the user did not pick.
std::string AssetVisible(const PhotosSchema& s) {
  const auto& a = s.assets;
  const std::string pick = "IFNULL(" + Col("a", a.avalanche_pick) + ", 0)";
  return "IFNULL(" + Col("a", a.trashed) + ", 0) = 0 AND IFNULL(" +
         Col("a", a.hidden) + ", 0) = 0 AND NOT (IFNULL(" +
         Col("a", a.avalanche_uuid) + ", '') != '' AND " + pick +
         " != 0 AND (" + pick + " & 24) = 0)";
}

// The number of columns of AssetSelect.
constexpr int kAssetColumns = 11;

// Asset rows as read: their numbers, and their texts in one buffer, so that
// the rows of a large album are taken from the statement quickly and made
// into assets side by side afterwards.
class AssetRows {
 public:
  void Read(const SqliteStatement& st) {
    Row row;
    row.pk = st.Int(0);
    row.date_created = st.Double(4);
    row.kind = st.Int(5);
    row.adjusted = st.Int(6) != 0;
    row.saved_type = st.Int(7);
    row.marked_local = st.IsNull(10) || st.Int(10) == 1;
    constexpr int kTextColumns[kTexts] = {1, 2, 3, 8, 9};
    for (int t = 0; t < kTexts; ++t) {
      const std::optional<std::string_view> text = st.TextView(kTextColumns[t]);
      row.texts[t] = {texts_.size(), text ? text->size() : kNull};
      if (text) texts_.append(*text);
    }
    rows_.push_back(row);
  }
  size_t size() const { return rows_.size(); }
  int64_t pk(size_t i) const { return rows_[i].pk; }

  PhotosAssetRow RowAt(size_t i) const {
    const Row& r = rows_[i];
    PhotosAssetRow row;
    row.pk = r.pk;
    row.location.uuid = Text(r, 0).value_or("");
    row.location.directory = Text(r, 1);
    row.location.filename = Text(r, 2);
    row.date_created = r.date_created;
    row.location.kind = r.kind;
    row.adjusted = r.adjusted;
    row.location.saved_type = r.saved_type;
    row.cloud_guid = Text(r, 3);
    if (row.cloud_guid && row.cloud_guid->empty()) row.cloud_guid.reset();
    row.original_filename = Text(r, 4);
    row.marked_local = r.marked_local;
    return row;
  }

 private:
  static constexpr int kTexts = 5;
  static constexpr size_t kNull = static_cast<size_t>(-1);
  struct Row {
    int64_t pk;
    double date_created;
    int64_t kind;
    int64_t saved_type;
    bool adjusted;
    bool marked_local;
    std::pair<size_t, size_t> texts[kTexts];  // offset and size, or kNull
  };

  std::optional<std::string> Text(const Row& row, int t) const {
    const auto [at, size] = row.texts[t];
    if (size == kNull) return std::nullopt;
    return texts_.substr(at, size);
  }

  std::string texts_;
  std::vector<Row> rows_;
};

PhotosAssetRow RowOf(const SqliteStatement& st) {
  AssetRows rows;
  rows.Read(st);
  return rows.RowAt(0);
}

// Whether the options sort by creation date, and which way.
std::optional<bool> CreationDateOrder(const FetchOptions* options) {
  if (options == nullptr) return std::nullopt;
  for (const auto& d : options->sort_descriptors) {
    if (d.key == kSortKeyCreationDate) return d.ascending;
  }
  return std::nullopt;
}

// Lists ahead the directories that hold many of `assets`' originals, whose
// presence a listing of the album is about to ask for.
void ListOriginalsAhead(
    PhotosStore& store,
    const std::vector<std::shared_ptr<const Asset>>& assets) {
  std::map<std::string_view, std::pair<size_t, const PhotosAsset*>> counts;
  for (const auto& asset : assets) {
    const auto& photo = static_cast<const PhotosAsset&>(*asset);
    const PhotosAssetLocation& location = photo.row().location;
    if (location.directory &&
        location.saved_type != kSavedAssetTypeReferenced) {
      auto& [count, first] = counts[*location.directory];
      if (count++ == 0) first = &photo;
    }
  }
  std::vector<std::string> directories;
  for (const auto& [directory, count_and_first] : counts) {
    if (count_and_first.first <= kListAheadAfter) continue;
    const std::optional<std::string> path =
        count_and_first.second->OriginalFile();
    const size_t slash = path ? path->rfind('/') : std::string::npos;
    if (slash != std::string::npos) {
      directories.push_back(path->substr(0, slash));
    }
  }
  if (!directories.empty()) store.directories.ListAhead(directories);
}

// The keys an album member is sorted by.
struct MemberKey {
  double date;
  int64_t position;
  int64_t pk;
  bool dated;    // the date is a number: not NULL, nor text in a damaged row
  bool ordered;  // the position in the album is set
};

MemberKey MemberKeyOf(const SqliteStatement& st, int position_column) {
  const bool dated = st.IsNumber(4) && !std::isnan(st.Double(4));
  const bool ordered = !st.IsNull(position_column);
  return {dated ? st.Double(4) : 0, ordered ? st.Int(position_column) : 0,
          st.Int(0), dated, ordered};
}

// The order of `keys` as ORDER BY date (when `by_date`, ascending or not),
// position, pk gives it, undated rows first (text of a damaged row among
// them): oldest first by date taken, the album's own order between photos
// of one date and when no date order is asked for.
std::vector<size_t> MemberOrder(const std::vector<MemberKey>& keys,
                                std::optional<bool> by_date) {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const MemberKey& x = keys[i];
    const MemberKey& y = keys[j];
    if (by_date) {
      if (x.dated != y.dated) return *by_date ? !x.dated : x.dated;
      if (x.dated && x.date != y.date) {
        return *by_date ? x.date < y.date : y.date < x.date;
      }
    }
    if (x.ordered != y.ordered) return !x.ordered;
    if (x.position != y.position) return x.position < y.position;
    return x.pk < y.pk;
  });
  return order;
}

struct CollectionRow {
  int64_t pk;
  int64_t kind;
  std::optional<std::string> title;
  std::optional<std::string> uuid;
};

std::string CollectionSelect(const PhotosSchema& s) {
  const auto& g = s.albums;
  return "SELECT g." + g.pk + ", g." + g.kind + ", g." + g.title + ", g." +
         g.uuid + " FROM " + s.albums.table + " g ";
}

std::string NotTrashed(const PhotosSchema& s) {
  return "IFNULL(" + Col("g", s.albums.trashed) + ", 0) = 0";
}

CollectionRow CollectionRowOf(const SqliteStatement& st) {
  return {st.Int(0), st.Int(1), st.Text(2), st.Text(3)};
}

std::shared_ptr<const Collection> CollectionOf(const CollectionRow& row) {
  if (row.kind == kKindFolder) {
    return std::make_shared<PhotosFolder>(
        row.pk, IdentifierOf(row.uuid, kPhotosFolderSuffix), Listed(row.title));
  }
  return std::make_shared<PhotosAlbum>(
      row.pk, IdentifierOf(row.uuid, kPhotosAlbumSuffix), Listed(row.title));
}

// The rows of `sql` (a CollectionSelect), with `bind` bound as ?1 when set.
std::vector<CollectionRow> CollectionRows(PhotosStore& store,
                                          const std::string& sql,
                                          std::optional<int64_t> bind_int,
                                          const std::string* bind_text) {
  std::vector<CollectionRow> out;
  std::lock_guard<std::mutex> lock(store.reader->mutex());
  std::optional<SqliteStatement> st = store.reader->Prepare(sql);
  if (!st) return out;
  if (bind_int) st->BindInt(1, *bind_int);
  if (bind_text != nullptr) st->BindText(1, *bind_text);
  while (st->Step()) out.push_back(CollectionRowOf(*st));
  return out;
}

// The root folder's Z_PK, or nothing.
std::optional<int64_t> RootFolder(PhotosStore& store) {
  const PhotosSchema& s = store.schema;
  std::vector<CollectionRow> rows =
      CollectionRows(store,
                     CollectionSelect(s) + "WHERE g." + s.albums.kind + " = " +
                         std::to_string(kKindRootFolder) + " ORDER BY g." +
                         s.albums.pk + " LIMIT 1",
                     std::nullopt, nullptr);
  if (rows.empty()) return std::nullopt;
  return rows[0].pk;
}

// The albums and folders directly in the folder `parent`, in order.
std::vector<CollectionRow> Children(PhotosStore& store, int64_t parent) {
  const PhotosSchema& s = store.schema;
  return CollectionRows(
      store,
      CollectionSelect(s) + "WHERE " + Col("g", s.albums.parent) +
          " = ?1 AND g." + s.albums.kind + " IN (" +
          std::to_string(kKindAlbum) + ", " + std::to_string(kKindFolder) +
          ") AND " + NotTrashed(s) + " ORDER BY " +
          Col("g", s.albums.parent_order) + ", g." + s.albums.pk,
      parent, nullptr);
}

}  // namespace

std::optional<Date> PhotosDate(double seconds_since_2001) {
  constexpr double kLimit = 300.0 * 366 * 86400;
  if (!std::isfinite(seconds_since_2001) ||
      std::fabs(seconds_since_2001) > kLimit) {
    return std::nullopt;
  }
  const double unix_seconds = seconds_since_2001 + kEpoch2001;
  return Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::duration<double>(unix_seconds)));
}

std::optional<std::string> PhotosAsset::LocalIdentifier() const {
  return IdentifierOf(row_.location.uuid, kPhotosAssetSuffix);
}

Date PhotosAsset::CreationDate() const {
  return PhotosDate(row_.date_created).value_or(Date());
}

std::optional<std::string> PhotosAsset::OriginalFile() const {
  return OriginalPath(store_->layout, store_->root, row_.location);
}

DataSource PhotosAsset::Data() const {
  const std::string& real_root = store_->real_root;
  if (row_.adjusted) {
    for (const std::string& render :
         RenderPaths(store_->layout, store_->root, row_.location)) {
      if (IsRegularFileInside(real_root, render)) return {render, nullptr};
    }
  }
  const std::optional<std::string> original = OriginalFile();
  if (original) {
    const bool usable = row_.location.saved_type == kSavedAssetTypeReferenced
                            ? IsRegularFile(*original)
                            : IsRegularFileInside(real_root, *original);
    if (usable) return {*original, nullptr};
  }
  for (const std::string& shared :
       SharedMediaPaths(store_->layout, store_->root, row_.location)) {
    if (IsRegularFileInside(real_root, shared)) return {shared, nullptr};
  }
  for (const std::string& derivative :
       DerivativePaths(store_->layout, store_->root, row_.location)) {
    if (IsRegularFileInside(real_root, derivative)) {
      return {derivative, nullptr};
    }
  }
  // Nothing here to read: a path that names no file, so the render fails.
  return {original.value_or(""), nullptr};
}

std::optional<Value> PhotosAsset::PerformSelector(
    std::string_view selector) const {
  if (selector != kSelectorCloudIdentifier) return std::nullopt;
  if (!row_.cloud_guid) return Value::Null();
  return Value::String(NameTitle(*row_.cloud_guid));
}

DataSource PhotosOriginal::Data() const {
  if (path_.empty()) return {"", nullptr};
  const bool usable = referenced_
                          ? IsRegularFile(path_)
                          : IsRegularFileInside(store_->real_root, path_);
  return {usable ? path_ : std::string(), nullptr};
}

std::optional<Value> PhotosOriginal::PerformSelector(
    std::string_view selector) const {
  if (selector != kSelectorIsLocallyAvailable) return std::nullopt;
  // One look at the file itself: a link is followed only for a referenced
  // original; Data() checks a managed one's real path before it is read.
  const bool present =
      !path_.empty() && store_->directories.IsRegularFile(path_, referenced_);
  return Value::Bool(marked_local_ && present);
}

std::optional<DirectoryHandles::Listing> DirectoryHandles::RegularFiles(
    Directory& directory) {
  Listing listing;
  const bool whole = directory.ForEachEntry([&](const Directory::Entry& e) {
    const bool regular =
        e.type == Directory::EntryType::kFile ||
        (e.type == Directory::EntryType::kUnknown &&
         IsRegular(directory.StatEntry(e.name, /*follow_links=*/false)));
    if (regular) listing.names.append(e.name).push_back('\0');
    return true;
  });
  if (!whole) return std::nullopt;
  // Views into `names` are taken once it is complete.
  for (size_t at = 0; at < listing.names.size();) {
    const size_t end = listing.names.find('\0', at);
    listing.regular.emplace(listing.names.data() + at, end - at);
    at = end + 1;
  }
  return listing;
}

void DirectoryHandles::ListAhead(const std::vector<std::string>& paths) {
  struct Work {
    const std::string* path;
    std::optional<Directory> directory;
    std::optional<Listing> listing;
  };
  std::vector<Work> work;
  work.reserve(paths.size());
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const std::string& path : paths) {
      auto found = known_.find(path);
      if (found == known_.end() ? known_.size() + work.size() < kMaxHandles
                                : !found->second.listing) {
        work.push_back({&path, std::nullopt, std::nullopt});
      }
    }
  }
  ParallelFor(work.size(), 1, [&work](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      work[i].directory = Directory::Open(*work[i].path);
      if (work[i].directory) work[i].listing = RegularFiles(*work[i].directory);
    }
  });
  std::unique_lock<std::shared_mutex> lock(mu_);
  for (Work& w : work) {
    Known& known = known_[*w.path];
    if (known.listing || !w.directory || !w.listing) continue;
    if (!known.directory) known.directory = std::move(w.directory);
    known.listing = std::move(w.listing);
  }
}

bool DirectoryHandles::IsRegularFile(const std::string& path, bool follow) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
    const std::string_view directory(path.data(), slash);
    const std::string_view name = std::string_view(path).substr(slash + 1);
    {
      // The common case, a directory known: looked at by many threads at
      // once, it changes only when it is listed.
      std::shared_lock<std::shared_mutex> lock(mu_);
      auto found = known_.find(directory);
      if (found != known_.end()) {
        Known& known = found->second;
        if (!known.directory) return IsRegular(StatFile(path, follow));
        if (!follow && known.listing) {
          return known.listing->regular.count(name) > 0;
        }
        if (follow || known.unlisted ||
            known.looks.fetch_add(1) < kLooksBeforeListing) {
          return IsRegular(
              known.directory->StatEntry(std::string(name), follow));
        }
      }
    }
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto found = known_.find(directory);
    if (found == known_.end()) {
      if (known_.size() >= kMaxHandles)
        return IsRegular(StatFile(path, follow));
      // The directory's own links are followed, as a walk of the path
      // follows them; one that cannot be opened is looked up each time.
      found = known_.try_emplace(std::string(directory)).first;
      found->second.directory = Directory::Open(std::string(directory));
    }
    Known& known = found->second;
    if (!known.directory) return IsRegular(StatFile(path, follow));
    if (!follow && !known.listing && !known.unlisted &&
        known.looks.load() >= kLooksBeforeListing) {
      known.listing = RegularFiles(*known.directory);
      known.unlisted = !known.listing;
    }
    if (!follow && known.listing) return known.listing->regular.count(name) > 0;
    return IsRegular(known.directory->StatEntry(std::string(name), follow));
  }
  return IsRegular(StatFile(path, follow));
}

PhotosLibrary::PhotosLibrary(std::string root, PhotosLayout layout)
    : root_(std::move(root)), layout_(layout) {}

PhotosLibrary::~PhotosLibrary() {
  std::lock_guard<std::mutex> lock(threads_mu_);
  for (auto& t : threads_) t.join();
}

std::shared_ptr<PhotosStore> PhotosLibrary::Store() {
  std::lock_guard<std::mutex> lock(open_mu_);
  if (opened_) return store_;
  opened_ = true;
  const std::string database =
      root_ + (layout_ == PhotosLayout::kDevice ? "/PhotoData/Photos.sqlite"
                                                : "/database/Photos.sqlite");
  const char* what = layout_ == PhotosLayout::kDevice
                         ? "the device's photo library "
                         : "the Photos library ";
  std::string error;
  std::unique_ptr<SqliteReader> reader = SqliteReader::Open(database, &error);
  if (reader == nullptr) {
    problem_ = std::string("cannot read ") + what + root_ + ": " + error +
               " (is it a whole copy, readable by you?)";
    return nullptr;
  }
  std::optional<PhotosSchema> schema = DiscoverPhotosSchema(*reader, &error);
  if (!schema) {
    problem_ = std::string("cannot read ") + what + root_ + ": " +
               "its database is of a layout lumaroll does not know (" + error +
               "); open it once in the Photos application to bring it up to "
               "date, or copy it whole again";
    return nullptr;
  }
  auto store = std::make_shared<PhotosStore>();
  store->reader = std::move(reader);
  store->schema = std::move(*schema);
  store->root = root_;
  char resolved[PATH_MAX];
  store->real_root =
      realpath(root_.c_str(), resolved) != nullptr ? resolved : root_;
  store->layout = layout_;
  store_ = std::move(store);
  return store_;
}

bool PhotosLibrary::ReadsSnapshot() {
  std::shared_ptr<PhotosStore> store = Store();
  return store != nullptr && store->reader->from_snapshot();
}

int PhotosLibrary::AuthorizationStatus() {
  return Store() != nullptr ? kAuthorizationStatusAuthorized
                            : kAuthorizationStatusDenied;
}

std::optional<std::string> PhotosLibrary::AccessProblem() {
  if (Store() != nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(open_mu_);
  return problem_;
}

void PhotosLibrary::RequestAuthorization(std::function<void(int)> handler) {
  const int status = AuthorizationStatus();
  std::lock_guard<std::mutex> lock(threads_mu_);
  threads_.emplace_back(
      [handler = std::move(handler), status] { handler(status); });
}

FetchResult<AssetCollection> PhotosLibrary::FetchAssetCollections(
    int64_t type, int64_t subtype, const FetchOptions*) {
  std::shared_ptr<PhotosStore> store = Store();
  if (store == nullptr || type != kAssetCollectionTypeAlbum ||
      (subtype != kAssetCollectionSubtypeAny &&
       subtype != kAssetCollectionSubtypeAlbumRegular)) {
    return {};
  }
  const PhotosSchema& s = store->schema;
  // The user's albums in the sidebar's order: every album and folder row
  // read at once, then walked from the root folder. Each row is visited
  // once, so a damaged table's cycles end the walk.
  std::vector<std::shared_ptr<const AssetCollection>> out;
  std::map<int64_t,
           std::vector<std::pair<std::pair<double, int64_t>, CollectionRow>>>
      children;
  {
    std::lock_guard<std::mutex> lock(store->reader->mutex());
    std::optional<SqliteStatement> st = store->reader->Prepare(
        "SELECT g." + s.albums.pk + ", g." + s.albums.kind + ", g." +
        s.albums.title + ", g." + s.albums.uuid + ", " +
        Col("g", s.albums.parent) + ", " + Col("g", s.albums.parent_order) +
        " FROM " + s.albums.table + " g WHERE g." + s.albums.kind + " IN (" +
        std::to_string(kKindAlbum) + ", " + std::to_string(kKindFolder) +
        ") AND " + NotTrashed(s) + " AND " + Col("g", s.albums.parent) +
        " IS NOT NULL");
    if (!st) return {};
    while (st->Step()) {
      children[st->Int(4)].push_back(
          {{st->Double(5), st->Int(0)}, CollectionRowOf(*st)});
    }
  }
  for (auto& [parent, list] : children) {
    std::sort(list.begin(), list.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  if (std::optional<int64_t> root = RootFolder(*store)) {
    std::set<int64_t> visited = {*root};
    struct Level {
      const std::vector<std::pair<std::pair<double, int64_t>, CollectionRow>>*
          rows;
      size_t next = 0;
    };
    std::vector<Level> stack;
    if (children.count(*root)) stack.push_back({&children[*root]});
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.rows->size()) {
        stack.pop_back();
        continue;
      }
      const CollectionRow& row = (*level.rows)[level.next++].second;
      if (!visited.insert(row.pk).second) continue;
      if (row.kind == kKindAlbum) {
        out.push_back(std::make_shared<PhotosAlbum>(
            row.pk, IdentifierOf(row.uuid, kPhotosAlbumSuffix),
            Listed(row.title)));
      } else if (children.count(row.pk)) {
        stack.push_back({&children[row.pk]});
      }
    }
  }
  if (subtype == kAssetCollectionSubtypeAny) {
    for (const CollectionRow& row :
         CollectionRows(*store,
                        CollectionSelect(s) + "WHERE g." + s.albums.kind +
                            " = " + std::to_string(kKindSharedAlbum) + " AND " +
                            NotTrashed(s) + " ORDER BY g." + s.albums.pk,
                        std::nullopt, nullptr)) {
      out.push_back(std::make_shared<PhotosAlbum>(
          row.pk, IdentifierOf(row.uuid, kPhotosAlbumSuffix),
          Listed(row.title)));
    }
  }
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<AssetCollection>
PhotosLibrary::FetchAssetCollectionsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions*) {
  std::shared_ptr<PhotosStore> store = Store();
  if (store == nullptr) return {};
  const PhotosSchema& s = store->schema;
  const std::string sql =
      CollectionSelect(s) + "WHERE g." + s.albums.uuid + " = ?1 AND g." +
      s.albums.kind + " IN (" + std::to_string(kKindAlbum) + ", " +
      std::to_string(kKindSharedAlbum) + ") AND " + NotTrashed(s) +
      " ORDER BY g." + s.albums.pk + " LIMIT 1";
  std::vector<std::shared_ptr<const AssetCollection>> out;
  for (const std::string& id : identifiers) {
    std::optional<std::string> uuid = UuidOf(id, kPhotosAlbumSuffix);
    if (!uuid) continue;
    for (const CollectionRow& row :
         CollectionRows(*store, sql, std::nullopt, &*uuid)) {
      out.push_back(
          std::make_shared<PhotosAlbum>(row.pk, id, Listed(row.title)));
    }
  }
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<Collection> PhotosLibrary::FetchTopLevelUserCollections(
    const FetchOptions*) {
  std::shared_ptr<PhotosStore> store = Store();
  if (store == nullptr) return {};
  std::vector<std::shared_ptr<const Collection>> out;
  if (std::optional<int64_t> root = RootFolder(*store)) {
    for (const CollectionRow& row : Children(*store, *root)) {
      if (row.pk != *root) out.push_back(CollectionOf(row));
    }
  }
  return FetchResult<Collection>(std::move(out));
}

FetchResult<Collection> PhotosLibrary::FetchCollectionsInCollectionList(
    const CollectionList& list, const FetchOptions*) {
  const auto* folder = dynamic_cast<const PhotosFolder*>(&list);
  std::shared_ptr<PhotosStore> store = Store();
  if (folder == nullptr || store == nullptr) return {};
  std::vector<std::shared_ptr<const Collection>> out;
  for (const CollectionRow& row : Children(*store, folder->pk())) {
    // A folder of its own parent would be walked for ever.
    if (row.pk != folder->pk()) out.push_back(CollectionOf(row));
  }
  return FetchResult<Collection>(std::move(out));
}

FetchResult<Asset> PhotosLibrary::FetchAssetsInAssetCollection(
    const AssetCollection& collection, const FetchOptions* options) {
  const auto* album = dynamic_cast<const PhotosAlbum*>(&collection);
  std::shared_ptr<PhotosStore> store = Store();
  if (album == nullptr || store == nullptr) return {};
  const PhotosSchema& s = store->schema;
  // Read in the table's order and sorted here: SQLite's sorter would copy
  // every row's columns into records and back, several times the cost of
  // the read itself for a large album.
  const std::string sql = AssetSelect(s) + ", " + Col("j", s.members.order) +
                          " FROM " + s.members.table + " j JOIN " +
                          s.assets.table + " a ON a." + s.assets.pk + " = j." +
                          s.members.asset + AssetJoins(s) + " WHERE j." +
                          s.members.album + " = ?1 AND " + AssetVisible(s);
  AssetRows rows;
  std::vector<MemberKey> keys;
  {
    std::lock_guard<std::mutex> lock(store->reader->mutex());
    std::optional<SqliteStatement> st = store->reader->Prepare(sql);
    if (!st) return {};
    st->BindInt(1, album->pk());
    while (st->Step()) {
      // An asset's further original resources come right after its first.
      if (!keys.empty() && keys.back().pk == st->Int(0)) continue;
      keys.push_back(MemberKeyOf(*st, kAssetColumns));
      rows.Read(*st);
    }
  }
  std::vector<std::shared_ptr<const Asset>> read(rows.size());
  std::atomic<bool> made{true};
  ParallelFor(rows.size(), 4096, [&](size_t begin, size_t end) {
    try {
      for (size_t i = begin; i < end; ++i) {
        read[i] = std::make_shared<PhotosAsset>(store, rows.RowAt(i));
      }
    } catch (...) {
      made = false;
    }
  });
  if (!made) return {};
  ListOriginalsAhead(*store, read);
  std::vector<std::shared_ptr<const Asset>> assets;
  assets.reserve(read.size());
  for (size_t i : MemberOrder(keys, CreationDateOrder(options))) {
    assets.push_back(std::move(read[i]));
  }
  return FetchResult<Asset>(std::move(assets));
}

FetchResult<Asset> PhotosLibrary::FetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions* options) {
  std::shared_ptr<PhotosStore> store = Store();
  if (store == nullptr) return {};
  const PhotosSchema& s = store->schema;
  const std::string sql = AssetSelect(s) + " FROM " + s.assets.table + " a" +
                          AssetJoins(s) + " WHERE a." + s.assets.uuid +
                          " = ?1 AND IFNULL(" + Col("a", s.assets.trashed) +
                          ", 0) = 0 ORDER BY a." + s.assets.pk + " LIMIT 1";
  std::vector<std::shared_ptr<const Asset>> out;
  {
    std::lock_guard<std::mutex> lock(store->reader->mutex());
    for (const std::string& id : identifiers) {
      std::optional<std::string> uuid = UuidOf(id, kPhotosAssetSuffix);
      if (!uuid) continue;
      std::optional<SqliteStatement> st = store->reader->Prepare(sql);
      if (!st) return {};
      st->BindText(1, *uuid);
      if (st->Step()) {
        out.push_back(std::make_shared<PhotosAsset>(store, RowOf(*st)));
      }
    }
  }
  if (std::optional<bool> ascending = CreationDateOrder(options)) {
    std::stable_sort(out.begin(), out.end(), [&](const auto& x, const auto& y) {
      return *ascending ? x->CreationDate() < y->CreationDate()
                        : y->CreationDate() < x->CreationDate();
    });
  }
  return FetchResult<Asset>(std::move(out));
}

std::vector<std::shared_ptr<const AssetResource>>
PhotosLibrary::AssetResourcesForAsset(const Asset& asset) {
  // PhotosAsset is final: its type is compared, not searched for, which a
  // listing of many assets notices.
  if (typeid(asset) != typeid(PhotosAsset)) return {};
  const auto* photo = static_cast<const PhotosAsset*>(&asset);
  const PhotosAssetRow& row = photo->row();
  std::optional<std::string> name = Listed(row.original_filename);
  if (!name || name->empty()) name = Listed(row.location.filename);
  return {std::make_shared<PhotosOriginal>(
      std::move(name), photo->OriginalFile().value_or(""),
      row.location.saved_type == kSavedAssetTypeReferenced, photo->store(),
      row.marked_local)};
}

}  // namespace platform
