// The process-wide record of the most recent album asset fetch.
#include "platform/managers/recent_album_fetch.h"

#include <mutex>
#include <utility>

#include "platform/managers/album_order.h"

namespace platform {
namespace {

std::mutex& RecordMutex() {
  static std::mutex mu;
  return mu;
}

// The reference is to the shared record itself, so it may be read or replaced only with
// RecordMutex() held.
std::shared_ptr<const AlbumFetch>& Record() {
  // Never destroyed, so that a render still running at exit can read it.
  static auto* record = new std::shared_ptr<const AlbumFetch>();
  return *record;
}

// Bytes are compared by pointer, not content: equal bytes in two buffers count as different data.
// Paths matter only when neither side has bytes.
bool SameData(const DataSource& a, const DataSource& b) {
  return a.bytes == b.bytes && (a.bytes != nullptr || a.path == b.path);
}

// Set while this thread makes a fetch that is not to be noted.
thread_local bool fetching_unnoted = false;

}  // namespace

// Copies the options and the asset list, so the caller's need not outlive this. An album without
// an identifier is stored under an empty one, which FetchAlbumAfter takes as having no successor.
AlbumFetch::AlbumFetch(const AssetCollection& album,
                       const FetchOptions* options,
                       const FetchResult<Asset>& fetch)
    : album_identifier_(album.LocalIdentifier().value_or("")),
      options_(options != nullptr ? std::optional<FetchOptions>(*options)
                                  : std::nullopt),
      assets_(fetch.begin(), fetch.end()) {}

std::optional<size_t> AlbumFetch::PositionOf(const std::string& identifier,
                                             const DataSource& data) const {
  // The index is built on the first lookup and then only read, so later lookups need no lock.
  // Catching the exception inside lets a failed build count as done: it is not retried, and
  // lookups find nothing.
  std::call_once(positions_made_, [this]() noexcept {
    try {
      positions_.reserve(assets_.size());
      for (size_t i = 0; i < assets_.size(); ++i) {
        if (std::optional<std::string> id = assets_[i]->LocalIdentifier()) {
          // An identifier listed twice keeps its first position. Assets without one are skipped
          // but still counted, so positions match assets_.
          positions_.emplace(std::move(*id), i);
        }
      }
    } catch (...) {
      // Without positions the render-ahead only sees no walk.
      positions_.clear();
    }
  });
  auto found = positions_.find(identifier);
  if (found == positions_.end()) return std::nullopt;
  // The same identifier with other data is not the asset that was fetched.
  if (!SameData(assets_[found->second]->Data(), data)) return std::nullopt;
  return found->second;
}

// False when either fetch has fewer than n assets; true for n of 0.
bool AlbumFetch::SameFirstAssets(const AlbumFetch& other, size_t n) const {
  if (n > count() || n > other.count()) return false;
  for (size_t i = 0; i < n; ++i) {
    const Asset& mine = *assets_[i];
    const Asset& theirs = *other.assets_[i];
    if (mine.LocalIdentifier() != theirs.LocalIdentifier() ||
        !SameData(mine.Data(), theirs.Data())) {
      return false;
    }
  }
  return true;
}

void NoteAlbumAssetFetch(const AssetCollection& album,
                         const FetchOptions* options,
                         const FetchResult<Asset>& fetch) noexcept {
  if (fetching_unnoted) return;
  try {
    auto noted = std::make_shared<const AlbumFetch>(album, options, fetch);
    // Declared before the lock so that it is destroyed after it.
    std::shared_ptr<const AlbumFetch> previous;
    std::lock_guard<std::mutex> lock(RecordMutex());
    previous = std::exchange(Record(), std::move(noted));
    // `previous` is released after the lock, in the caller's time.
  } catch (...) {
    // Without a record the render-ahead only sees no walk.
  }
}

// The returned copy keeps the fetch alive even if another replaces it meanwhile; null before the
// first note.
std::shared_ptr<const AlbumFetch> RecentAlbumFetch() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Record();
}

std::shared_ptr<const AlbumFetch> FetchAlbumAfter(PhotoLibrary& library,
                                                  const AlbumFetch& fetch) {
  if (fetch.album_identifier().empty()) return nullptr;
  const std::shared_ptr<const AssetCollection> next =
      AlbumAfter(fetch.album_identifier());
  if (next == nullptr) return nullptr;
  const FetchOptions* options = fetch.options_ ? &*fetch.options_ : nullptr;
  // Clears the flag even when the fetch throws. Without it, a fetch noted on this thread would
  // replace the caller's own record.
  struct Unnoted {
    Unnoted() { fetching_unnoted = true; }
    ~Unnoted() { fetching_unnoted = false; }
  } unnoted;
  FetchResult<Asset> assets =
      library.FetchAssetsInAssetCollection(*next, options);
  // An empty album ends the search; the one after it is not tried.
  if (assets.count() == 0) return nullptr;
  return std::make_shared<const AlbumFetch>(*next, options, assets);
}

}  // namespace platform
