// The process-wide record of the most recent album asset fetch.
#include "platform/recent_album_fetch.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& RecordMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const AlbumFetch>& Record() {
  // Never destroyed, so that a render still running at exit can read it.
  static auto* record = new std::shared_ptr<const AlbumFetch>();
  return *record;
}

bool SameData(const DataSource& a, const DataSource& b) {
  return a.bytes == b.bytes && (a.bytes != nullptr || a.path == b.path);
}

}  // namespace

AlbumFetch::AlbumFetch(const FetchResult<Asset>& fetch)
    : assets_(fetch.begin(), fetch.end()) {
  positions_.reserve(assets_.size());
  for (size_t i = 0; i < assets_.size(); ++i) {
    if (std::optional<std::string> id = assets_[i]->LocalIdentifier()) {
      positions_.emplace(std::move(*id), i);
    }
  }
}

std::optional<size_t> AlbumFetch::PositionOf(const std::string& identifier,
                                             const DataSource& data) const {
  auto found = positions_.find(identifier);
  if (found == positions_.end()) return std::nullopt;
  if (!SameData(assets_[found->second]->Data(), data)) return std::nullopt;
  return found->second;
}

void NoteAlbumAssetFetch(const FetchResult<Asset>& fetch) noexcept {
  try {
    auto noted = std::make_shared<const AlbumFetch>(fetch);
    std::shared_ptr<const AlbumFetch> previous;
    std::lock_guard<std::mutex> lock(RecordMutex());
    previous = std::exchange(Record(), std::move(noted));
    // `previous` is released after the lock, in the caller's time.
  } catch (...) {
    // Without a record the render-ahead only sees no walk.
  }
}

std::shared_ptr<const AlbumFetch> RecentAlbumFetch() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Record();
}

}  // namespace platform
