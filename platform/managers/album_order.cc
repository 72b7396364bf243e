// The process-wide record of the most recent collection listing, and the
// albums' walk order worked out from it.
#include "platform/managers/album_order.h"

#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Collections = std::vector<std::shared_ptr<const Collection>>;

struct Listing {
  Collections top;
  std::unordered_map<std::string, Collections> folders;  // by identifier
  // The walk order, worked out when first asked for since the last note.
  bool ordered = false;
  std::vector<std::shared_ptr<const AssetCollection>> albums;
  std::unordered_map<std::string, size_t> index;
};

std::mutex& ListingMutex() {
  static std::mutex mu;
  return mu;
}

Listing& Noted() {
  // Never destroyed: a render still running at exit may ask.
  static auto* listing = new Listing();
  return *listing;
}

// Works out the walk order; the caller holds the mutex.
void Order(Listing& listing) {
  if (listing.ordered) return;
  listing.albums.clear();
  listing.index.clear();
  struct Level {
    const Collections* collections;
    size_t next = 0;
  };
  std::vector<Level> stack = {{&listing.top}};
  // A folder is entered once, should a listing name it twice.
  std::set<std::string> entered;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.collections->size()) {
      stack.pop_back();
      continue;
    }
    const std::shared_ptr<const Collection>& collection =
        (*level.collections)[level.next++];
    const std::optional<std::string> id = collection->LocalIdentifier();
    if (!id) continue;
    if (auto album =
            std::dynamic_pointer_cast<const AssetCollection>(collection)) {
      if (listing.index.emplace(*id, listing.albums.size()).second) {
        listing.albums.push_back(std::move(album));
      }
    } else if (dynamic_cast<const CollectionList*>(collection.get()) !=
               nullptr) {
      auto inside = listing.folders.find(*id);
      if (inside != listing.folders.end() && entered.insert(*id).second) {
        stack.push_back({&inside->second});
      }
    }
  }
  listing.ordered = true;
}

// The album's place in the walk order; the caller holds the mutex.
std::optional<size_t> IndexOf(Listing& listing, const std::string& identifier) {
  try {
    Order(listing);
  } catch (...) {
    listing = Listing();
    return std::nullopt;
  }
  auto found = listing.index.find(identifier);
  if (found == listing.index.end()) return std::nullopt;
  return found->second;
}

}  // namespace

void NoteCollectionListing(const CollectionList* parent,
                           const FetchResult<Collection>& listed) noexcept {
  try {
    Collections collections(listed.begin(), listed.end());
    std::optional<std::string> parent_id;
    if (parent != nullptr) {
      parent_id = parent->LocalIdentifier();
      if (!parent_id) return;
    }
    std::lock_guard<std::mutex> lock(ListingMutex());
    Listing& listing = Noted();
    if (parent_id) {
      listing.folders[*parent_id] = std::move(collections);
    } else {
      listing.top = std::move(collections);
      listing.folders.clear();
    }
    listing.ordered = false;
  } catch (...) {
    // Without the order the render-ahead stays within each album.
    std::lock_guard<std::mutex> lock(ListingMutex());
    Noted() = Listing();
  }
}

std::optional<size_t> AlbumListingIndex(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(ListingMutex());
  return IndexOf(Noted(), identifier);
}

std::shared_ptr<const AssetCollection> AlbumAfter(
    const std::string& identifier) {
  std::lock_guard<std::mutex> lock(ListingMutex());
  Listing& listing = Noted();
  const std::optional<size_t> index = IndexOf(listing, identifier);
  if (!index || *index + 1 >= listing.albums.size()) return nullptr;
  return listing.albums[*index + 1];
}

}  // namespace platform
