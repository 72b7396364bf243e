// The most recent fetch of an album's assets in this process: the order in
// which an export is about to ask for their images, which the image
// manager's render-ahead follows.
#ifndef LUMAROLL_PLATFORM_RECENT_ALBUM_FETCH_H_
#define LUMAROLL_PLATFORM_RECENT_ALBUM_FETCH_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/library.h"

namespace platform {

// One album's assets in the order fetched. Immutable once noted.
class AlbumFetch {
 public:
  explicit AlbumFetch(const FetchResult<Asset>& fetch);

  size_t count() const { return assets_.size(); }
  const Asset& AssetAt(size_t position) const { return *assets_[position]; }
  // The position of the asset with this identifier and stored data (the
  // first one, should two share both); nothing when the fetch has none.
  std::optional<size_t> PositionOf(const std::string& identifier,
                                   const DataSource& data) const;

 private:
  std::vector<std::shared_ptr<const Asset>> assets_;
  std::unordered_map<std::string, size_t> positions_;
};

// Records `fetch` as the most recent fetch of an album's assets. Called by
// the libraries' fetch of the assets in an asset collection. Thread-safe;
// an allocation failure leaves the previous record in place.
void NoteAlbumAssetFetch(const FetchResult<Asset>& fetch) noexcept;

// The fetch last noted, or null before the first. Thread-safe.
std::shared_ptr<const AlbumFetch> RecentAlbumFetch();

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RECENT_ALBUM_FETCH_H_
