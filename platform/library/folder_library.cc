// The folder library: directory scans, collection objects, validated lookups
// by identifier and creation-date ordering of a pictures folder.
#include "platform/library/folder_library.h"

#include <glib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <numeric>

#include "platform/formats/exif_date.h"
#include "platform/library/folder_bundles.h"
#include "platform/library/library_kind.h"
#include "platform/library/library_names.h"
#include "platform/os/directory.h"
#include "platform/os/files.h"
#include "platform/os/long_paths.h"

namespace platform {
namespace {

// A directory's identity, for the guard against link cycles.
struct DevIno {
  uint64_t dev;
  uint64_t ino;
  bool operator==(const DevIno&) const = default;
};
using Chain = std::vector<DevIno>;

DevIno IdOf(const FileStatus& status) { return {status.device, status.inode}; }

bool OnChain(const Chain& chain, DevIno id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

bool NaturalLess(const std::string& a, const std::string& b) {
  return strverscmp(a.c_str(), b.c_str()) < 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// What one directory directly holds.
struct Listing {
  struct Subdir {
    std::string name;
    DevIno id;
    // The library that reads it when it is a Photos library.
    std::shared_ptr<PhotoLibrary> bundle;
  };
  // Non-hidden, links followed, no cycles; Photos libraries that can be
  // read among them, others left out.
  std::vector<Subdir> subdirs;
  std::vector<std::string> assets;  // asset file names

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
// are links are followed; a subdirectory already on `chain` is left out, and
// so is a Photos library that `bundles` cannot read (every one without
// `bundles`). The directory is read through its descriptor and its entries
// looked at relative to it, so a path of any length is listed.
Listing List(const std::string& path, const Chain& chain, Scan scan,
             FolderBundles* bundles) {
  Listing out;
  std::optional<Directory> dir = Directory::Open(path);
  if (!dir) return out;
  const bool want_subdirs = scan != Scan::kAssets;
  const bool classify = scan == Scan::kClassify || scan == Scan::kIsAlbum;
  const bool want_all_assets = scan == Scan::kAssets;
  using Type = Directory::EntryType;
  dir->ForEachEntry([&](const Directory::Entry& e) {
    const char* name = e.name;
    if (name[0] == '.') return true;
    const bool unsure = e.type == Type::kLink || e.type == Type::kUnknown;
    bool maybe_dir = e.type == Type::kDirectory || unsure;
    const bool maybe_file = e.type == Type::kFile || unsure;
    bool asset_name = maybe_file && FolderLibrary::IsAssetFileName(name);
    if (!want_all_assets && !out.assets.empty()) asset_name = false;
    if (!want_subdirs || (classify && !out.subdirs.empty())) maybe_dir = false;
    if (!asset_name && !maybe_dir) return true;
    if (e.type == Type::kFile) {
      out.assets.emplace_back(name);
    } else {
      const std::optional<FileStatus> st =
          dir->StatEntry(name, /*follow_links=*/true);
      if (!st) return true;
      if (st->directory) {
        // A Photos library's insides are no albums (library_kind.h): it is
        // read by a library of its own (folder_bundles.h).
        if (maybe_dir && !OnChain(chain, IdOf(*st))) {
          if (!IsPhotosLibraryEntry(dir->descriptor(), name)) {
            out.subdirs.push_back({name, IdOf(*st), nullptr});
          } else if (bundles != nullptr) {
            if (auto library = bundles->LibraryAt(path + "/" + name)) {
              out.subdirs.push_back({name, IdOf(*st), std::move(library)});
            }
          }
        }
      } else if (st->regular && asset_name) {
        out.assets.emplace_back(name);
      }
    }
    // Enough seen to classify it.
    return !(classify && !out.assets.empty() &&
             (!out.subdirs.empty() || scan == Scan::kIsAlbum));
  });
  if (!classify) {
    std::sort(out.subdirs.begin(), out.subdirs.end(),
              [](const Listing::Subdir& a, const Listing::Subdir& b) {
                return NaturalLess(a.name, b.name);
              });
    std::sort(out.assets.begin(), out.assets.end(), NaturalLess);
  }
  return out;
}

// An identifier is the parent's identifier, "/" and the directory's
// NameComponent; the loose photos' album is kLooseAlbumIdentifier, and the
// identifiers of its assets are their names' components alone.
class FolderAlbum final : public AssetCollection {
 public:
  FolderAlbum(std::string abs, std::string id, std::optional<std::string> title)
      : abs_(std::move(abs)), id_(std::move(id)), title_(std::move(title)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  std::optional<std::string> LocalizedTitle() const override { return title_; }
  const std::string& abs() const { return abs_; }
  // The identifier of an asset file `name` of this album.
  std::string AssetIdentifier(const std::string& name) const {
    const std::string component = NameComponent(name);
    return id_ == kLooseAlbumIdentifier ? component : id_ + "/" + component;
  }

 private:
  std::string abs_;
  std::string id_;
  std::optional<std::string> title_;
};

class FolderFolder final : public CollectionList {
 public:
  FolderFolder(std::string abs, const std::string& id, std::string title,
               Chain chain)
      : abs_(std::move(abs)),
        album_id_(id),
        id_(id + "/"),
        title_(std::move(title)),
        chain_(std::move(chain)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  std::optional<std::string> LocalizedTitle() const override { return title_; }
  const std::string& abs() const { return abs_; }
  // The identifier without its "/": the prefix of the identifiers below.
  const std::string& album_id() const { return album_id_; }
  const Chain& chain() const { return chain_; }

 private:
  std::string abs_;
  std::string album_id_;
  std::string id_;
  std::string title_;
  Chain chain_;  // the root's identity, then each directory's down to this
};

class FolderAsset final : public Asset {
 public:
  FolderAsset(std::string abs, std::string id, std::string name)
      : abs_(std::move(abs)), id_(std::move(id)), name_(std::move(name)) {}
  std::optional<std::string> LocalIdentifier() const override { return id_; }
  // EXIF capture date, else the modification time.
  Date CreationDate() const override {
    if (auto exif = ReadExifDate(abs_)) return *exif;
    const std::optional<FileStatus> st = StatFile(abs_, /*follow_links=*/true);
    if (!st) return Date();
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(st->modified.seconds) +
        std::chrono::nanoseconds(st->modified.nanoseconds)));
  }
  DataSource Data() const override { return {abs_, nullptr}; }
  const std::string& abs() const { return abs_; }
  // The file's real name.
  const std::string& name() const { return name_; }

 private:
  std::string abs_;
  std::string id_;
  std::string name_;
};

// Its original file name is the file's name as a title: a name that is not
// UTF-8 comes out escaped, so an original is written under that text.
class FolderResource final : public AssetResource {
 public:
  FolderResource(std::string abs, const std::string& name)
      : abs_(std::move(abs)), filename_(NameTitle(name)) {}
  std::optional<std::string> OriginalFilename() const override {
    return filename_;
  }
  DataSource Data() const override { return {abs_, nullptr}; }
  // Locally available while the file exists; no other probe is answered.
  std::optional<Value> PerformSelector(
      std::string_view selector) const override {
    if (selector != kSelectorIsLocallyAvailable) return std::nullopt;
    return Value::Bool(FileExists(abs_));
  }

 private:
  std::string abs_;
  std::string filename_;
};

// The real names of the components of `identifier`, or nothing when it is
// not well formed: not empty, relative, every component the NameComponent of
// a name that can be listed (so no empty, ".", ".." or hidden component).
std::optional<std::vector<std::string>> NamesOf(std::string_view identifier) {
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    const size_t slash = identifier.find('/', start);
    std::optional<std::string> name =
        NameOfComponent(identifier.substr(start, slash - start));
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

// Follows the directories `names` down from the root, each a directory not
// already on the path, looking at each as stat does (searching the ones
// above is enough, so an album that cannot be read is still found and its
// listing fails by name). Fills `abs` and `chain` (root first); false when
// any step fails.
bool Descend(const std::string& root, const std::vector<std::string>& names,
             size_t count, std::string* abs, Chain* chain) {
  std::optional<FileStatus> st = StatFile(root, /*follow_links=*/true);
  if (!st || !st->directory) return false;
  *abs = root;
  chain->assign(1, IdOf(*st));
  for (size_t i = 0; i < count; ++i) {
    *abs += "/" + names[i];
    st = StatFile(*abs, /*follow_links=*/true);
    if (!st || !st->directory || OnChain(*chain, IdOf(*st))) return false;
    // A Photos library's insides are no albums (library_kind.h).
    const std::optional<PathAt> at = PathAt::Of(*abs);
    if (!at || IsPhotosLibraryEntry(at->dir(), at->name())) return false;
    chain->push_back(IdOf(*st));
  }
  return true;
}

// Where `identifier` leads into a Photos library below `root`: the library
// that reads it, the bundle's identifier, and the rest, that library's own
// identifier. Nothing when no readable one is on its way.
struct BundleTarget {
  std::shared_ptr<PhotoLibrary> library;
  std::string id;
  std::string inner;
};

std::optional<BundleTarget> BundleTargetOf(const std::string& root,
                                           const std::string& identifier,
                                           FolderBundles& bundles) {
  std::optional<FileStatus> st = StatFile(root, /*follow_links=*/true);
  if (!st || !st->directory) return std::nullopt;
  std::string abs = root;
  Chain chain = {IdOf(*st)};
  size_t start = 0;
  while (true) {
    // The bundle itself is no album nor asset: something must follow it.
    const size_t slash = identifier.find('/', start);
    if (slash == std::string::npos) return std::nullopt;
    std::optional<std::string> name = NameOfComponent(
        std::string_view(identifier).substr(start, slash - start));
    if (!name) return std::nullopt;
    abs += "/" + *name;
    st = StatFile(abs, /*follow_links=*/true);
    if (!st || !st->directory || OnChain(chain, IdOf(*st))) return std::nullopt;
    const std::optional<PathAt> at = PathAt::Of(abs);
    if (!at) return std::nullopt;
    if (IsPhotosLibraryEntry(at->dir(), at->name())) {
      std::shared_ptr<PhotoLibrary> library = bundles.LibraryAt(abs);
      if (library == nullptr) return std::nullopt;
      return BundleTarget{std::move(library), identifier.substr(0, slash),
                          identifier.substr(slash + 1)};
    }
    chain.push_back(IdOf(*st));
    start = slash + 1;
  }
}

// The collections that the subdirectories of one directory (listed as
// `listing`) yield, in order: for each, its album and then its folder. `id`
// is the directory's identifier, "" for the root.
std::vector<std::shared_ptr<const Collection>> ChildCollections(
    const std::string& abs, const std::string& id, const Listing& listing,
    const Chain& chain, FolderBundles* bundles) {
  std::vector<std::shared_ptr<const Collection>> out;
  for (const auto& sub : listing.subdirs) {
    std::string sub_abs = abs + "/" + sub.name;
    std::string sub_id = Join(id, NameComponent(sub.name));
    if (sub.bundle != nullptr) {
      out.push_back(BundleFolder(sub.bundle, sub_id, sub.name));
      continue;
    }
    Chain sub_chain = chain;
    sub_chain.push_back(sub.id);
    Listing kind = List(sub_abs, sub_chain, Scan::kClassify, bundles);
    if (kind.IsAlbum()) {
      out.push_back(
          std::make_shared<FolderAlbum>(sub_abs, sub_id, NameTitle(sub.name)));
    }
    if (kind.IsFolder()) {
      out.push_back(std::make_shared<FolderFolder>(std::move(sub_abs), sub_id,
                                                   NameTitle(sub.name),
                                                   std::move(sub_chain)));
    }
  }
  return out;
}

// Appends the albums below the root `root_abs` (listed as `root_listing`, its
// identity the only entry of `chain`) in depth-first order, a Photos
// library's albums (of `subtype`) where it is met. The walk keeps its own
// stack, so a deep tree costs heap, not the thread's stack.
void WalkAlbums(const std::string& root_abs, Listing root_listing, Chain chain,
                int64_t subtype, FolderBundles* bundles,
                std::vector<std::shared_ptr<const AssetCollection>>& out) {
  struct Level {
    std::string abs;
    std::string id;
    Listing listing;
    size_t next = 0;  // the subdirectory to visit next
  };
  std::vector<Level> stack;
  stack.push_back({root_abs, "", std::move(root_listing)});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.listing.subdirs.size()) {
      stack.pop_back();
      chain.pop_back();
      continue;
    }
    const Listing::Subdir& sub = top.listing.subdirs[top.next++];
    std::string sub_abs = top.abs + "/" + sub.name;
    std::string sub_id = Join(top.id, NameComponent(sub.name));
    if (sub.bundle != nullptr) {
      AppendBundleAlbums(sub.bundle, sub_id, subtype, out);
      continue;
    }
    chain.push_back(sub.id);
    Listing sub_listing = List(sub_abs, chain, Scan::kSubdirs, bundles);
    if (sub_listing.IsAlbum()) {
      out.push_back(
          std::make_shared<FolderAlbum>(sub_abs, sub_id, NameTitle(sub.name)));
    }
    stack.push_back(
        {std::move(sub_abs), std::move(sub_id), std::move(sub_listing)});
  }
}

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
  for (const auto& a : assets) dates.push_back(a->CreationDate());
  std::vector<size_t> order(assets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ascending ? dates[a] < dates[b] : dates[b] < dates[a];
  });
  std::vector<std::shared_ptr<const Asset>> sorted;
  sorted.reserve(assets.size());
  for (size_t i : order) sorted.push_back(std::move(assets[i]));
  assets = std::move(sorted);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The loose-photo album's title: the root directory's own name; nothing for
// the file system's root, which has none.
std::optional<std::string> RootTitle(const std::string& root) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec);
  if (ec) abs = root;
  std::string normal = StripTrailingSlashes(abs.lexically_normal().string());
  const size_t slash = normal.rfind('/');
  std::string name =
      slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return NameTitle(name);
}

}  // namespace

std::optional<std::string> FolderLibrary::PicturesDirectory() {
  std::string home = StripTrailingSlashes(g_get_home_dir());
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  std::string pictures =
      xdg != nullptr ? StripTrailingSlashes(xdg) : home + "/Pictures";
  if (pictures == home) return std::nullopt;
  return pictures;
}

std::shared_ptr<FolderLibrary> FolderLibrary::ForCurrentUser() {
  // An empty value counts as unset: it names no folder.
  const char* chosen = std::getenv(kLibraryEnvironmentVariable);
  if (chosen != nullptr && chosen[0] != '\0') {
    return std::make_shared<FolderLibrary>(std::string(chosen),
                                           RootKind::kChosen);
  }
  return std::make_shared<FolderLibrary>(PicturesDirectory());
}

FolderLibrary::FolderLibrary(std::optional<std::string> root, RootKind kind)
    : root_(root ? std::optional<std::string>(StripTrailingSlashes(*root))
                 : std::nullopt),
      root_title_(root_ ? RootTitle(*root_) : std::nullopt),
      kind_(kind),
      bundles_(std::make_unique<FolderBundles>()) {}

FolderLibrary::~FolderLibrary() {
  std::lock_guard<std::mutex> lock(threads_mu_);
  for (auto& t : threads_) t.join();
}

bool FolderLibrary::IsAssetFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 30> kExtensions = {
      "jpg",  "jpeg", "jpe",  "jfif", "png", "heic", "heif", "avif",
      "webp", "tif",  "tiff", "gif",  "jxl", "bmp",  "dng",  "cr2",
      "cr3",  "nef",  "arw",  "orf",  "rw2", "raf",  "srw",  "pef",
      "mov",  "mp4",  "m4v",  "3gp",  "avi", "mkv"};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 4) return false;
  char lower[5] = {};
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  std::string_view low(lower, ext.size());
  return std::find(kExtensions.begin(), kExtensions.end(), low) !=
         kExtensions.end();
}

int FolderLibrary::AuthorizationStatus() {
  if (!root_) return kAuthorizationStatusAuthorized;
  const std::optional<FileStatus> st = StatFile(*root_, /*follow_links=*/true);
  if (!st) {
    // A missing pictures folder is an empty library; a missing chosen one
    // is a mistake to report, never an empty success.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return missing && kind_ == RootKind::kDefault
               ? kAuthorizationStatusAuthorized
               : kAuthorizationStatusDenied;
  }
  if (!st->directory || access(root_->c_str(), R_OK | X_OK) != 0) {
    return kAuthorizationStatusDenied;
  }
  return kAuthorizationStatusAuthorized;
}

std::optional<std::string> FolderLibrary::AccessProblem() {
  if (!root_ || kind_ != RootKind::kChosen) return std::nullopt;
  constexpr char kDenied[] = "photos access denied: ";
  const std::optional<FileStatus> st = StatFile(*root_, /*follow_links=*/true);
  if (!st) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return kDenied + ("the library folder " + *root_ +
                        " does not exist; choose another with --library or "
                        "LUMAROLL_LIBRARY");
    }
    return kDenied + ("cannot reach the library folder " + *root_ + ": " +
                      strerror(error));
  }
  if (!st->directory) {
    return kDenied + ("the library " + *root_ +
                      " is not a directory (name a folder of photos, a "
                      ".photoslibrary bundle or a device's Media folder)");
  }
  if (access(root_->c_str(), R_OK | X_OK) != 0) {
    return kDenied + ("cannot read the library folder " + *root_ + ": " +
                      strerror(errno));
  }
  return std::nullopt;
}

std::optional<std::string> FolderLibrary::AssetCollectionProblem(
    const AssetCollection& collection) {
  if (auto problem = BundleAlbumProblem(collection)) return *problem;
  const auto* album = dynamic_cast<const FolderAlbum*>(&collection);
  if (album == nullptr) return std::nullopt;
  if (!Directory::Open(album->abs())) {
    return "cannot read album " + album->abs() + ": " + strerror(errno);
  }
  return std::nullopt;
}

bool FolderLibrary::AlbumAnswersFromOneSnapshot(const std::string& identifier) {
  if (!root_) return false;
  std::optional<BundleTarget> target =
      BundleTargetOf(*root_, identifier, *bundles_);
  return target && target->library->AlbumAnswersFromOneSnapshot(target->inner);
}

void FolderLibrary::RequestAuthorization(std::function<void(int)> handler) {
  int status = AuthorizationStatus();
  std::lock_guard<std::mutex> lock(threads_mu_);
  threads_.emplace_back(
      [handler = std::move(handler), status] { handler(status); });
}

std::shared_ptr<const AssetCollection> FolderLibrary::LooseAlbum() const {
  return std::make_shared<FolderAlbum>(
      *root_, std::string(kLooseAlbumIdentifier), root_title_);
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
  if (!Descend(*root_, {}, 0, &abs, &chain))
    return FetchResult<AssetCollection>();
  Listing listing = List(abs, chain, Scan::kSubdirs, bundles_.get());
  if (!listing.assets.empty()) out.push_back(LooseAlbum());
  WalkAlbums(abs, std::move(listing), std::move(chain), subtype, bundles_.get(),
             out);
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<AssetCollection>
FolderLibrary::FetchAssetCollectionsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions*) {
  std::vector<std::shared_ptr<const AssetCollection>> out;
  if (!root_) return FetchResult<AssetCollection>();
  for (const std::string& id : identifiers) {
    std::string abs;
    Chain chain;
    if (id == kLooseAlbumIdentifier) {
      if (Descend(*root_, {}, 0, &abs, &chain) &&
          !List(abs, chain, Scan::kIsAlbum, nullptr).assets.empty()) {
        out.push_back(LooseAlbum());
      }
      continue;
    }
    std::optional<std::vector<std::string>> names = NamesOf(id);
    if (!names || !Descend(*root_, *names, names->size(), &abs, &chain)) {
      // An album of a Photos library below the root.
      if (std::optional<BundleTarget> target =
              BundleTargetOf(*root_, id, *bundles_)) {
        if (auto album = BundleAlbumWithIdentifier(target->library, target->id,
                                                   target->inner)) {
          out.push_back(std::move(album));
        }
      }
      continue;
    }
    if (!List(abs, chain, Scan::kIsAlbum, bundles_.get()).IsAlbum()) continue;
    out.push_back(std::make_shared<FolderAlbum>(std::move(abs), id,
                                                NameTitle(names->back())));
  }
  return FetchResult<AssetCollection>(std::move(out));
}

FetchResult<Collection> FolderLibrary::FetchTopLevelUserCollections(
    const FetchOptions*) {
  if (!root_) return FetchResult<Collection>();
  std::string abs;
  Chain chain;
  if (!Descend(*root_, {}, 0, &abs, &chain)) return FetchResult<Collection>();
  Listing listing = List(abs, chain, Scan::kSubdirs, bundles_.get());
  std::vector<std::shared_ptr<const Collection>> out;
  if (!listing.assets.empty()) out.push_back(LooseAlbum());
  for (auto& child :
       ChildCollections(abs, "", listing, chain, bundles_.get())) {
    out.push_back(std::move(child));
  }
  return FetchResult<Collection>(std::move(out));
}

FetchResult<Collection> FolderLibrary::FetchCollectionsInCollectionList(
    const CollectionList& list, const FetchOptions*) {
  if (auto inside = BundleCollectionsIn(list)) return std::move(*inside);
  const auto* folder = dynamic_cast<const FolderFolder*>(&list);
  if (folder == nullptr) return FetchResult<Collection>();
  Listing listing =
      List(folder->abs(), folder->chain(), Scan::kSubdirs, bundles_.get());
  return FetchResult<Collection>(
      ChildCollections(folder->abs(), folder->album_id(), listing,
                       folder->chain(), bundles_.get()));
}

FetchResult<Asset> FolderLibrary::FetchAssetsInAssetCollection(
    const AssetCollection& collection, const FetchOptions* options) {
  if (auto assets = BundleAssetsIn(collection, options)) {
    return std::move(*assets);
  }
  const auto* album = dynamic_cast<const FolderAlbum*>(&collection);
  if (album == nullptr) return FetchResult<Asset>();
  Listing listing = List(album->abs(), {}, Scan::kAssets, nullptr);
  std::vector<std::shared_ptr<const Asset>> assets;
  assets.reserve(listing.assets.size());
  for (std::string& name : listing.assets) {
    std::string abs = album->abs() + "/" + name;
    assets.push_back(std::make_shared<FolderAsset>(
        std::move(abs), album->AssetIdentifier(name), std::move(name)));
  }
  if (auto ascending = CreationDateOrder(options)) {
    SortByCreationDate(assets, *ascending);
  }
  return FetchResult<Asset>(std::move(assets));
}

FetchResult<Asset> FolderLibrary::FetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& identifiers, const FetchOptions* options) {
  std::vector<std::shared_ptr<const Asset>> out;
  if (!root_) return FetchResult<Asset>();
  // The file `id` names; one component names a loose photo, in the root
  // itself.
  const auto file_asset =
      [this](const std::string& id) -> std::shared_ptr<const Asset> {
    std::optional<std::vector<std::string>> names = NamesOf(id);
    if (!names || !IsAssetFileName(names->back())) return nullptr;
    std::string abs;
    Chain chain;
    if (!Descend(*root_, *names, names->size() - 1, &abs, &chain)) {
      return nullptr;
    }
    abs += "/" + names->back();
    const std::optional<FileStatus> st = StatFile(abs, /*follow_links=*/true);
    if (!st || !st->regular) return nullptr;
    return std::make_shared<FolderAsset>(std::move(abs), id, names->back());
  };
  for (const std::string& id : identifiers) {
    if (auto asset = file_asset(id)) {
      out.push_back(std::move(asset));
    } else if (std::optional<BundleTarget> target =
                   BundleTargetOf(*root_, id, *bundles_)) {
      // An asset of a Photos library below the root.
      if (auto photo = BundleAssetWithIdentifier(target->library, target->id,
                                                 target->inner)) {
        out.push_back(std::move(photo));
      }
    }
  }
  if (auto ascending = CreationDateOrder(options)) {
    SortByCreationDate(out, *ascending);
  }
  return FetchResult<Asset>(std::move(out));
}

std::vector<std::shared_ptr<const AssetResource>>
FolderLibrary::AssetResourcesForAsset(const Asset& asset) {
  if (auto resources = BundleResourcesOf(asset)) return std::move(*resources);
  const auto* file = dynamic_cast<const FolderAsset*>(&asset);
  if (file == nullptr) return {};
  return {std::make_shared<FolderResource>(file->abs(), file->name())};
}

}  // namespace platform
