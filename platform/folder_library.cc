// The folder library: directory scans, collection objects, validated lookups
// by identifier and creation-date ordering of a pictures folder.
#include "platform/folder_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <numeric>

#include "platform/exif_date.h"
#include "platform/recent_album_fetch.h"

namespace platform {
namespace {

// A directory's identity, for the guard against link cycles.
struct DevIno {
  // Inode numbers repeat across file systems, so a directory is identified only by device and
  // inode together.
  dev_t dev;
  ino_t ino;
  bool operator==(const DevIno&) const = default;
};
using Chain = std::vector<DevIno>;

// `st` has to come from a call that follows links, so that a link carries the identity of its
// target and a link back to a parent directory is recognised.
DevIno IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Compares identities rather than paths, because a cycle through links gives a new, longer path on
// each round but the same device and inode.
bool OnChain(const Chain& chain, DevIno id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// strverscmp compares runs of digits by value, so "img9" sorts before "img10", where a plain byte
// comparison would put "img10" first.
bool NaturalLess(const std::string& a, const std::string& b) {
  return strverscmp(a.c_str(), b.c_str()) < 0;
}

// The root's relative path is empty, and what lies directly in it gets no leading slash: "" and
// "Trip" give "Trip", "2021" and "Trip" give "2021/Trip". IsWellFormedIdentifier refuses a leading
// slash.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// File names on disk are arbitrary bytes. One that is not UTF-8 still yields its object, but
// without an identifier or title, so it cannot be looked up again by identifier.
std::optional<std::string> Utf8OrNothing(const std::string& s) {
  if (!IsValidUTF8(s)) return std::nullopt;
  return s;
}

std::string LastComponent(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// What one directory directly holds.
struct Listing {
  struct Subdir {
    std::string name;
    DevIno id;
  };
  // How much both vectors hold depends on the Scan: outside kAssets, `assets` gets one name at
  // most, enough to show that there is one, and kAssets leaves `subdirs` empty.
  std::vector<Subdir> subdirs;      // non-hidden, links followed, no cycles
  std::vector<std::string> assets;  // asset file names

  // A directory with neither assets nor subdirectories is an empty album. One that holds both is
  // an album and a folder at once, and one with subdirectories alone is just a folder.
  bool IsAlbum() const { return !assets.empty() || subdirs.empty(); }
  bool IsFolder() const { return !subdirs.empty(); }
};

enum class Scan {
  kClassify,  // only whether it holds assets and subdirectories
  kIsAlbum,   // only enough to tell whether it is an album
  kSubdirs,   // its subdirectories in natural order; whether it holds assets
  kAssets,    // its asset files in natural order
};

// Lists the directory `path`, whose own identity ends `chain`. Entries that
// are links are followed; a subdirectory already on `chain` is left out.
Listing List(const std::string& path, const Chain& chain, Scan scan) {
  Listing out;
  DIR* dir = opendir(path.c_str());
  // A directory that cannot be opened gives an empty listing, which IsAlbum() counts as an album
  // without assets.
  if (dir == nullptr) return out;
  // The descriptor belongs to `dir` and is closed by closedir. It lets fstatat below resolve bare
  // entry names without building full paths.
  const int dfd = dirfd(dir);
  const bool want_subdirs = scan != Scan::kAssets;
  const bool classify = scan == Scan::kClassify || scan == Scan::kIsAlbum;
  const bool want_all_assets = scan == Scan::kAssets;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    // Skips "." and ".." together with all hidden entries. IsWellFormedIdentifier refuses the same
    // names, so lookups and scans agree.
    if (name[0] == '.') continue;
    // DT_LNK and DT_UNKNOWN may turn out to be either kind, so both flags stay set until fstatat
    // decides. Some file systems report DT_UNKNOWN for everything.
    bool maybe_dir =
        e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
    bool maybe_file =
        e->d_type == DT_REG || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
    bool asset_name = maybe_file && FolderLibrary::IsAssetFileName(name);
    // One asset answers whether there are any, so further names are dropped here, before they
    // could cost an fstatat call.
    if (!want_all_assets && !out.assets.empty()) asset_name = false;
    if (!want_subdirs || (classify && !out.subdirs.empty())) maybe_dir = false;
    if (!asset_name && !maybe_dir) continue;
    // A plain file can only get this far with an asset name, since `maybe_dir` is false for it, so
    // it needs no stat.
    if (e->d_type == DT_REG) {
      out.assets.emplace_back(name);
    } else {
      struct stat st;
      // Flag 0 follows links. A dangling link, or an entry removed since readdir, fails here and
      // is passed over.
      if (fstatat(dfd, name, &st, 0) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // A link to a directory on the chain is left out before classification, so a directory
        // whose only subdirectory is such a link counts as an album, not as a folder.
        if (maybe_dir && !OnChain(chain, IdOf(st))) {
          out.subdirs.push_back({name, IdOf(st)});
        }
      } else if (S_ISREG(st.st_mode) && asset_name) {
        out.assets.emplace_back(name);
      }
    }
    // One asset settles kIsAlbum, while kClassify needs an asset and a subdirectory. Without an
    // asset the loop has to read to the end, as the last entry could still be one.
    if (classify && !out.assets.empty() &&
        (!out.subdirs.empty() || scan == Scan::kIsAlbum)) {
      break;
    }
  }
  closedir(dir);
  // A classifying scan keeps at most one entry of either kind, so there is nothing to sort.
  if (!classify) {
    std::sort(out.subdirs.begin(), out.subdirs.end(),
              [](const Listing::Subdir& a, const Listing::Subdir& b) {
                return NaturalLess(a.name, b.name);
              });
    std::sort(out.assets.begin(), out.assets.end(), NaturalLess);
  }
  return out;
}

class FolderAlbum final : public AssetCollection {
 public:
  FolderAlbum(std::string abs, const std::string& rel)
      : abs_(std::move(abs)),
        id_(Utf8OrNothing(rel)),
        title_(Utf8OrNothing(LastComponent(rel))),
        rel_(rel) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  std::optional<std::string> LocalizedTitle() const override { return title_; }
  const std::string& abs() const { return abs_; }
  const std::string& rel() const { return rel_; }

 private:
  std::string abs_;
  std::optional<std::string> id_;
  std::optional<std::string> title_;
  // Kept as raw bytes beside `id_`, because asset paths are built from it even when the name is
  // not UTF-8 and `id_` is empty.
  std::string rel_;
};

class FolderFolder final : public CollectionList {
 public:
  FolderFolder(std::string abs, const std::string& rel, Chain chain)
      : abs_(std::move(abs)),
        rel_(rel),
        id_(Utf8OrNothing(rel + "/")),
        title_(Utf8OrNothing(LastComponent(rel))),
        chain_(std::move(chain)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  std::optional<std::string> LocalizedTitle() const override { return title_; }
  const std::string& abs() const { return abs_; }
  const std::string& rel() const { return rel_; }
  const Chain& chain() const { return chain_; }

 private:
  std::string abs_;
  std::string rel_;
  std::optional<std::string> id_;
  std::optional<std::string> title_;
  Chain chain_;  // the root's identity, then each directory's down to this
};

class FolderAsset final : public Asset {
 public:
  FolderAsset(std::string abs, const std::string& rel, std::string name)
      : abs_(std::move(abs)), id_(Utf8OrNothing(rel)), name_(std::move(name)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  // EXIF capture date, else the modification time.
  Date CreationDate() const override {
    // Opens and reads the file on each call, as nothing is cached. Code that compares many dates
    // should fetch them once, as SortByCreationDate does.
    if (auto exif = ReadExifDate(abs_)) return *exif;
    struct stat st;
    // A file that has vanished gets a default Date instead of an error, so sorting still has a
    // value for it.
    if (stat(abs_.c_str(), &st) != 0) return Date();
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) +
        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  DataSource Data() const override { return {abs_, nullptr}; }
  const std::string& abs() const { return abs_; }
  const std::string& name() const { return name_; }

 private:
  std::string abs_;
  std::optional<std::string> id_;
  std::string name_;
};

class FolderResource final : public AssetResource {
 public:
  FolderResource(std::string abs, const std::string& name)
      : abs_(std::move(abs)), filename_(Utf8OrNothing(name)) {}
  std::optional<std::string> OriginalFilename() const override {
    return filename_;
  }
  DataSource Data() const override { return {abs_, nullptr}; }
  // Locally available while the file exists; no other probe is answered.
  std::optional<Value> PerformSelector(
      std::string_view selector) const override {
    if (selector != kSelectorIsLocallyAvailable) return std::nullopt;
    struct stat st;
    return Value::Bool(stat(abs_.c_str(), &st) == 0);
  }

 private:
  std::string abs_;
  std::optional<std::string> filename_;
};

// Empty parts are kept so that the caller can refuse them: "a//b" gives "a", "" and "b", and "a/"
// gives "a" and "". The result has at least one part, even for empty input.
std::vector<std::string> Split(std::string_view identifier) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = identifier.find('/', start);
    // When no slash is left, `slash` is npos and the count is larger than the remainder. substr
    // cuts it to the end of the text.
    parts.emplace_back(identifier.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Follows the directories `components` down from the root, each a directory
// not already on the path. Fills `abs` and `chain` (root first); false when
// any step fails.
bool Descend(const std::string& root,
             const std::vector<std::string>& components, size_t count,
             std::string* abs, Chain* chain) {
  struct stat st;
  // The root is checked on each call, so one that was removed or replaced since the last fetch
  // makes the lookup fail.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *abs = root;
  chain->assign(1, IdOf(st));
  for (size_t i = 0; i < count; ++i) {
    *abs += "/" + components[i];
    // Refusing a directory already on the chain matches List, so an identifier that runs through a
    // link cycle does not resolve to something the scans would leave out.
    if (stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        OnChain(*chain, IdOf(st))) {
      return false;
    }
    chain->push_back(IdOf(st));
  }
  return true;
}

// The collections that the subdirectories of one directory yield, in order:
// for each, its album and then its folder.
std::vector<std::shared_ptr<const Collection>> ChildCollections(
    const std::string& abs, const std::string& rel, const Chain& chain) {
  std::vector<std::shared_ptr<const Collection>> out;
  // This scan orders the subdirectories. Each of them is then scanned with kClassify, which can
  // stop early because only its kind matters here, not its contents.
  Listing listing = List(abs, chain, Scan::kSubdirs);
  for (const auto& sub : listing.subdirs) {
    std::string sub_abs = abs + "/" + sub.name;
    std::string sub_rel = Join(rel, sub.name);
    Chain sub_chain = chain;
    // List expects the chain to end with the directory it lists, so the subdirectory's own
    // identity is added before it is classified. The folder object then keeps this chain for its
    // own children.
    sub_chain.push_back(sub.id);
    Listing kind = List(sub_abs, sub_chain, Scan::kClassify);
    if (kind.IsAlbum())
      out.push_back(std::make_shared<FolderAlbum>(sub_abs, sub_rel));
    if (kind.IsFolder()) {
      // The moves have to stay in this second step: the album above copies `sub_abs`, and a
      // directory that is both kinds needs it twice.
      out.push_back(std::make_shared<FolderFolder>(std::move(sub_abs), sub_rel,
                                                   std::move(sub_chain)));
    }
  }
  return out;
}

// Appends the albums below the directory `abs` (listed as `listing`) in
// depth-first order.
void WalkAlbums(const std::string& abs, const std::string& rel,
                const Listing& listing, Chain& chain,
                std::vector<std::shared_ptr<const AssetCollection>>& out) {
  // Only subdirectories are appended, never the directory passed in, so the root does not become
  // an album itself.
  for (const auto& sub : listing.subdirs) {
    std::string sub_abs = abs + "/" + sub.name;
    std::string sub_rel = Join(rel, sub.name);
    // Pushed before the scan so that links back to this directory are left out below it, and
    // popped after the recursion so that siblings see only their own ancestors. The recursion ends
    // because no directory can occur twice on one chain.
    chain.push_back(sub.id);
    // One kSubdirs scan serves twice: it tells whether the directory is an album, and it is the
    // listing the recursion walks.
    Listing sub_listing = List(sub_abs, chain, Scan::kSubdirs);
    if (sub_listing.IsAlbum()) {
      out.push_back(std::make_shared<FolderAlbum>(sub_abs, sub_rel));
    }
    WalkAlbums(sub_abs, sub_rel, sub_listing, chain, out);
    chain.pop_back();
  }
}

// The first descriptor with the creation date key decides, and other keys are ignored. Nothing
// means that the caller keeps the order it already has.
std::optional<bool> CreationDateOrder(const FetchOptions* options) {
  if (options == nullptr) return std::nullopt;
  std::optional<bool> ascending;
  for (const auto& d : options->sort_descriptors) {
    if (d.key == kSortKeyCreationDate) {
      ascending = d.ascending;
      break;
    }
  }
  return ascending;
}

// Sorts assets stably by creation date, each date read once.
void SortByCreationDate(std::vector<std::shared_ptr<const Asset>>& assets,
                        bool ascending) {
  std::vector<Date> dates;
  dates.reserve(assets.size());
  // Read before sorting because CreationDate opens the file, and the comparator would otherwise do
  // so for many pairs.
  for (const auto& a : assets) dates.push_back(a->CreationDate());
  std::vector<size_t> order(assets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Descending order swaps the operands instead of reversing the result, so equal dates keep
    // their earlier order both ways. Dates 5, 3, 5 give the indexes 1, 0, 2 ascending and 0, 2, 1
    // descending.
    return ascending ? dates[a] < dates[b] : dates[b] < dates[a];
  });
  std::vector<std::shared_ptr<const Asset>> sorted;
  sorted.reserve(assets.size());
  // `order` holds each index once, so no pointer is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(assets[i]));
  assets = std::move(sorted);
}

// The size check keeps "/" itself intact, while "/home/u//" becomes "/home/u".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> FolderLibrary::PicturesDirectory() {
  // Both sides are stripped so that the comparison below does not miss a home directory written
  // with a trailing slash.
  std::string home = StripTrailingSlashes(g_get_home_dir());
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  std::string pictures =
      xdg != nullptr ? StripTrailingSlashes(xdg) : home + "/Pictures";
  // A pictures directory set to the home directory itself counts as none, which keeps the library
  // from scanning the whole home directory.
  if (pictures == home) return std::nullopt;
  return pictures;
}

std::shared_ptr<FolderLibrary> FolderLibrary::ForCurrentUser() {
  return std::make_shared<FolderLibrary>(PicturesDirectory());
}

// Without a root the library still works: status is authorized and fetches by type or identifier
// come back empty. Stripping the slashes keeps paths built as root + "/" + name free of doubled
// ones.
FolderLibrary::FolderLibrary(std::optional<std::string> root)
    : root_(root ? std::optional<std::string>(StripTrailingSlashes(*root))
                 : std::nullopt) {}

FolderLibrary::~FolderLibrary() {
  std::lock_guard<std::mutex> lock(threads_mu_);
  // Destroying a joinable std::thread ends the process, so the threads are joined first.
  // Destruction therefore waits until the handlers have returned.
  for (auto& t : threads_) t.join();
}

bool FolderLibrary::IsAssetFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 30> kExtensions = {
      "jpg",  "jpeg", "jpe",  "jfif", "png", "heic", "heif", "avif",
      "webp", "tif",  "tiff", "gif",  "jxl", "bmp",  "dng",  "cr2",
      "cr3",  "nef",  "arw",  "orf",  "rw2", "raf",  "srw",  "pef",
      "mov",  "mp4",  "m4v",  "3gp",  "avi", "mkv"};
  size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension, so ".jpg" is no asset.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  // Four is the length of the longest entry above and also what `lower` has room for. A longer
  // extension in the table needs both raised.
  if (ext.empty() || ext.size() > 4) return false;
  char lower[5] = {};
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    // Folds ASCII letters only, independent of the locale: "JPG" matches "jpg", and other bytes
    // pass through unchanged.
    lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  std::string_view low(lower, ext.size());
  return std::find(kExtensions.begin(), kExtensions.end(), low) !=
         kExtensions.end();
}

bool FolderLibrary::IsWellFormedIdentifier(std::string_view identifier) {
  // An embedded NUL has to be refused because the system calls take c_str() and would see a path
  // cut off at that point.
  if (identifier.empty() || identifier.front() == '/' ||
      identifier.find('\0') != std::string_view::npos ||
      !IsValidUTF8(identifier)) {
    return false;
  }
  for (const std::string& part : Split(identifier)) {
    // The leading dot rules out "." and "..", so an identifier cannot climb above the root by
    // name, and it also rules out the hidden entries that List skips.
    if (part.empty() || part.front() == '.') return false;
  }
  return true;
}

int FolderLibrary::AuthorizationStatus() {
  if (!root_) return kAuthorizationStatusAuthorized;
  struct stat st;
  if (stat(root_->c_str(), &st) != 0) {
    // A pictures directory that does not exist is not a matter of permission: access counts as
    // granted and the fetches are simply empty. Other errors, such as an unsearchable parent,
    // count as denied.
    return errno == ENOENT || errno == ENOTDIR ? kAuthorizationStatusAuthorized
                                               : kAuthorizationStatusDenied;
  }
  // Listing the directory needs read permission, and reaching the entries in it needs search
  // permission.
  if (!S_ISDIR(st.st_mode) || access(root_->c_str(), R_OK | X_OK) != 0) {
    return kAuthorizationStatusDenied;
  }
  return kAuthorizationStatusAuthorized;
}

void FolderLibrary::RequestAuthorization(std::function<void(int)> handler) {
  // Determined on the calling thread, so the handler gets the status as of the request, even if it
  // runs later.
  int status = AuthorizationStatus();
  std::lock_guard<std::mutex> lock(threads_mu_);
  // The handler runs on a thread of its own, not inside this call, so it must be able to run
  // concurrently with the caller. The destructor joins the thread.
  threads_.emplace_back(
      [handler = std::move(handler), status] { handler(status); });
}

FetchResult<AssetCollection> FolderLibrary::FetchAssetCollections(
    int64_t type, int64_t subtype, const FetchOptions*) {
  std::vector<std::shared_ptr<const AssetCollection>> out;
  if (!root_ || type != kAssetCollectionTypeAlbum ||
      (subtype != kAssetCollectionSubtypeAny &&
       subtype != kAssetCollectionSubtypeAlbumRegular)) {
    return FetchResult<AssetCollection>();
  }
  std::string abs;
  Chain chain;
  // With no components, Descend only checks the root and starts the chain with its identity.
  if (!Descend(*root_, {}, 0, &abs, &chain))
    return FetchResult<AssetCollection>();
  Listing listing = List(abs, chain, Scan::kSubdirs);
  WalkAlbums(abs, "", listing, chain, out);
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<AssetCollection>
FolderLibrary::FetchAssetCollectionsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions*) {
  std::vector<std::shared_ptr<const AssetCollection>> out;
  if (!root_) return FetchResult<AssetCollection>();
  for (const std::string& id : identifiers) {
    // Identifiers that do not resolve are skipped, so the result can be shorter than the request
    // and positions need not correspond. The rest keep the requested order, and a repeated
    // identifier gives a repeated album.
    if (!IsWellFormedIdentifier(id)) continue;
    std::vector<std::string> parts = Split(id);
    std::string abs;
    Chain chain;
    if (!Descend(*root_, parts, parts.size(), &abs, &chain)) continue;
    // A directory that holds only subdirectories is a folder, not an album, and is left out just
    // as in WalkAlbums.
    if (!List(abs, chain, Scan::kIsAlbum).IsAlbum()) continue;
    out.push_back(std::make_shared<FolderAlbum>(std::move(abs), id));
  }
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<Collection> FolderLibrary::FetchTopLevelUserCollections(
    const FetchOptions*) {
  if (!root_) return FetchResult<Collection>();
  std::string abs;
  Chain chain;
  if (!Descend(*root_, {}, 0, &abs, &chain)) return FetchResult<Collection>();
  return FetchResult<Collection>(ChildCollections(abs, "", chain));
}

FetchResult<Collection> FolderLibrary::FetchCollectionsInCollectionList(
    const CollectionList& list, const FetchOptions*) {
  // Only folder objects made here carry the paths and chain needed to go on. Any other
  // CollectionList gives an empty result.
  const auto* folder = dynamic_cast<const FolderFolder*>(&list);
  if (folder == nullptr) return FetchResult<Collection>();
  return FetchResult<Collection>(
      ChildCollections(folder->abs(), folder->rel(), folder->chain()));
}

FetchResult<Asset> FolderLibrary::FetchAssetsInAssetCollection(
    const AssetCollection& collection, const FetchOptions* options) {
  const auto* album = dynamic_cast<const FolderAlbum*>(&collection);
  if (album == nullptr) return FetchResult<Asset>();
  // The empty chain is enough because a kAssets scan ignores subdirectories and never consults it.
  Listing listing = List(album->abs(), {}, Scan::kAssets);
  std::vector<std::shared_ptr<const Asset>> assets;
  assets.reserve(listing.assets.size());
  for (std::string& name : listing.assets) {
    std::string abs = album->abs() + "/" + name;
    std::string rel = album->rel() + "/" + name;
    // `name` is moved only after both paths have been built from it.
    assets.push_back(
        std::make_shared<FolderAsset>(std::move(abs), rel, std::move(name)));
  }
  if (auto ascending = CreationDateOrder(options)) {
    SortByCreationDate(assets, *ascending);
  }
  // Built after the sort, so that the order passed on below is the one the caller receives.
  FetchResult<Asset> fetch(std::move(assets));
  NoteAlbumAssetFetch(fetch);  // the order the render-ahead follows
  return fetch;
}

FetchResult<Asset> FolderLibrary::FetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions* options) {
  std::vector<std::shared_ptr<const Asset>> out;
  if (!root_) return FetchResult<Asset>();
  for (const std::string& id : identifiers) {
    if (!IsWellFormedIdentifier(id)) continue;
    std::vector<std::string> parts = Split(id);
    // Files directly in the root belong to no album.
    if (parts.size() < 2 || !IsAssetFileName(parts.back())) continue;
    std::string abs;
    Chain chain;
    // Descends to the parent directory only: "2021/Trip/a.jpg" has three parts, of which two are
    // directories, and the file name is appended afterwards.
    if (!Descend(*root_, parts, parts.size() - 1, &abs, &chain)) continue;
    abs += "/" + parts.back();
    struct stat st;
    // Follows links like List does, so a link to a regular file is an asset under the link's own
    // name.
    if (stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(
        std::make_shared<FolderAsset>(std::move(abs), id, parts.back()));
  }
  // Without a creation date descriptor the assets stay in the order of the identifiers.
  if (auto ascending = CreationDateOrder(options)) {
    SortByCreationDate(out, *ascending);
  }
  return FetchResult<Asset>(std::move(out));
}

std::vector<std::shared_ptr<const AssetResource>>
FolderLibrary::AssetResourcesForAsset(const Asset& asset) {
  // An asset of another class has no file path to offer, so it yields no resources. One of this
  // library yields exactly one, its file.
  const auto* file = dynamic_cast<const FolderAsset*>(&asset);
  if (file == nullptr) return {};
  return {std::make_shared<FolderResource>(file->abs(), file->name())};
}

}  // namespace platform
