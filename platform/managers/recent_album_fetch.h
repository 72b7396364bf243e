// The most recent fetch of an album's assets in this process: the order in
// which an export is about to ask for their images, which the image
// manager's render-ahead follows.
#ifndef LUMAROLL_PLATFORM_MANAGERS_RECENT_ALBUM_FETCH_H_
#define LUMAROLL_PLATFORM_MANAGERS_RECENT_ALBUM_FETCH_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/model/library.h"

namespace platform {

// One album's assets in the order fetched, with the album and the options
// they were fetched with. Immutable once noted.
class AlbumFetch {
 public:
  AlbumFetch(const AssetCollection& album, const FetchOptions* options,
             const FetchResult<Asset>& fetch);

  // The album's identifier; empty when it has none.
  const std::string& album_identifier() const { return album_identifier_; }
  size_t count() const { return assets_.size(); }
  const Asset& AssetAt(size_t position) const { return *assets_[position]; }
  // The position of the asset with this identifier and stored data (the
  // first one, should two share both); nothing when the fetch has none.
  std::optional<size_t> PositionOf(const std::string& identifier,
                                   const DataSource& data) const;
  // Whether `other` begins with this fetch's first `n` assets (identifier
  // and stored data), and holds at least as many.
  bool SameFirstAssets(const AlbumFetch& other, size_t n) const;

 private:
  friend std::shared_ptr<const AlbumFetch> FetchAlbumAfter(
      PhotoLibrary& library, const AlbumFetch& fetch);

  std::string album_identifier_;
  std::optional<FetchOptions> options_;
  std::vector<std::shared_ptr<const Asset>> assets_;
  // Made when first asked: a listing that is never exported (`photos` of a
  // large album) does not pay for it.
  mutable std::once_flag positions_made_;
  mutable std::unordered_map<std::string, size_t> positions_;
};

// Records `fetch`, the assets of `album` fetched with `options`, as the most
// recent fetch of an album's assets. Called by the image manager when its
// caller starts caching an album. Thread-safe; an allocation failure leaves
// the previous record in place.
void NoteAlbumAssetFetch(const AssetCollection& album,
                         const FetchOptions* options,
                         const FetchResult<Asset>& fetch) noexcept;

// The fetch last noted, or null before the first. Thread-safe.
std::shared_ptr<const AlbumFetch> RecentAlbumFetch();

// The assets of the album that follows `fetch`'s in the most recent
// collection listing (album_order.h), fetched from `library` with the
// options `fetch` was made with, and not noted; null when no album follows,
// or it has no assets. Thread-safe.
std::shared_ptr<const AlbumFetch> FetchAlbumAfter(PhotoLibrary& library,
                                                  const AlbumFetch& fetch);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MANAGERS_RECENT_ALBUM_FETCH_H_
