// The order in which a walk of the most recent listing of the user's
// collections meets their albums: the order of a backup over the folder
// tree, which the render-ahead follows from one album into the next.
#ifndef LUMAROLL_PLATFORM_MANAGERS_ALBUM_ORDER_H_
#define LUMAROLL_PLATFORM_MANAGERS_ALBUM_ORDER_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/model/library.h"

namespace platform {

// Notes the collections a listing gave: the top level (`parent` null),
// which begins a new listing, or the inside of the folder `parent`. Called
// by the image manager when its caller tells it a listing. Thread-safe; an
// allocation failure leaves the order unknown.
void NoteCollectionListing(const CollectionList* parent,
                           const FetchResult<Collection>& listed) noexcept;

// Where the album `identifier` stands in the noted listing, walked folder by
// folder, depth first, each folder's collections in their order; nothing
// when the listing does not hold it. Thread-safe.
std::optional<size_t> AlbumListingIndex(const std::string& identifier);

// The album met after the album `identifier` in that walk; null when there
// is none. Thread-safe.
std::shared_ptr<const AssetCollection> AlbumAfter(
    const std::string& identifier);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MANAGERS_ALBUM_ORDER_H_
