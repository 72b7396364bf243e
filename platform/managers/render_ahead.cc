// The render-ahead: a walk detector over the recent album fetch, a queue of
// renders in position order, worker threads that admit each render only
// while the estimated total fits the budget, and the hand-over that checks
// the photo's file is still the one rendered.
#include "platform/managers/render_ahead.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/imaging/image.h"
#include "platform/imaging/image_vips.h"
#include "platform/managers/album_order.h"
#include "platform/os/render_jobs.h"
#include "platform/render/render_estimate.h"

namespace platform {
namespace {

// Renders scheduled ahead of the one asked for, per worker: enough that a
// slow photo does not leave the other workers idle.
constexpr size_t kAheadPerWorker = 2;

// Threads kept for the caller's own render and the file jobs.
constexpr int kSpareThreads = 4;

// How many more threads the process can start now, up to `wanted`: found by
// starting them, each waiting until all are started, then ending them.
int StartableThreads(int wanted) {
  std::mutex mu;
  std::condition_variable started;
  bool release = false;
  std::vector<std::thread> threads;
  try {
    while (static_cast<int>(threads.size()) < wanted) {
      threads.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mu);
        started.wait(lock, [&] { return release; });
      });
    }
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  started.notify_all();
  for (std::thread& thread : threads) thread.join();
  return static_cast<int>(threads.size());
}

// The recent album fetch and the position of `asset` in it, or nothing when
// the fetch does not hold it.
struct RecentPosition {
  std::shared_ptr<const AlbumFetch> fetch;
  size_t position;
};
std::optional<RecentPosition> FindInRecentFetch(const Asset& asset,
                                                const DataSource& data) {
  const std::optional<std::string> id = asset.LocalIdentifier();
  if (!id) return std::nullopt;
  std::shared_ptr<const AlbumFetch> fetch = RecentAlbumFetch();
  if (fetch == nullptr) return std::nullopt;
  const std::optional<size_t> position = fetch->PositionOf(*id, data);
  if (!position) return std::nullopt;
  return RecentPosition{std::move(fetch), *position};
}

}  // namespace

struct RenderAhead::Entry {
  enum class State { kQueued, kAdmitting, kRendering, kDone };

  Entry(uint64_t walk, std::shared_ptr<const AlbumFetch> fetch, size_t position,
        int box_width, int box_height)
      : walk(walk),
        fetch(std::move(fetch)),
        position(position),
        data(this->fetch->AssetAt(position).Data()),
        box_width(box_width),
        box_height(box_height) {}

  const uint64_t walk;
  const std::shared_ptr<const AlbumFetch> fetch;
  const size_t position;
  const DataSource data;
  const int box_width;
  const int box_height;
  // The rest is guarded by the render-ahead's mutex.
  State state = State::kQueued;
  bool dropped = false;  // handed to the caller to render, or no longer due
  uint64_t counted = 0;  // bytes of the budget it holds
  std::optional<DataIdentity> identity;  // the file, as the render began
  bool unchanged = false;  // the file the same as the render ended
  RenderedImage result;
};

RenderAhead::RenderAhead(int workers, uint64_t budget_bytes, Renderer render,
                         NextAlbum next_album)
    : worker_count_(std::max(workers, 1)),
      budget_(budget_bytes),
      render_(std::move(render)),
      next_album_(std::move(next_album)) {}

RenderAhead::~RenderAhead() { Stop(); }

void RenderAhead::Stop() {
  std::vector<std::thread> workers;
  std::map<size_t, std::shared_ptr<Entry>> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (auto& [position, entry] : entries_) Drop(*entry);
    for (NextAlbumWalk& album : next_albums_) {
      for (auto& [position, entry] : album.entries) Drop(*entry);
    }
    entries = std::move(entries_);
    entries_.clear();
    next_albums_.clear();
    queue_.clear();
    workers = std::move(workers_);
    workers_.clear();
  }
  work_.notify_all();
  change_.notify_all();
  for (std::thread& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // the process ends from a worker's own thread
    } else {
      worker.join();
    }
  }
}

RenderedImage RenderAhead::Render(const Asset& asset, int box_width,
                                  int box_height) {
  const DataSource data = asset.Data();
  std::optional<RecentPosition> recent = FindInRecentFetch(asset, data);
  if (!recent) return RenderHere(data, box_width, box_height);
  const size_t position = recent->position;

  std::unique_lock<std::mutex> lock(mu_);
  if (!Walk(lock, std::move(recent->fetch), position, box_width, box_height,
            /*only_under_way=*/false)) {
    lock.unlock();
    return RenderHere(data, box_width, box_height);
  }

  auto found = entries_.find(position);
  if (found == entries_.end()) {
    lock.unlock();
    return RenderHere(data, box_width, box_height);
  }
  std::shared_ptr<Entry> entry = std::move(found->second);
  entries_.erase(found);
  if (entry->state == Entry::State::kQueued ||
      entry->state == Entry::State::kAdmitting) {
    // Not begun (or not admitted): rendered here, at once.
    Drop(*entry);
    lock.unlock();
    return RenderHere(data, box_width, box_height);
  }
  change_.wait(lock, [&entry] { return entry->state == Entry::State::kDone; });
  RenderedImage rendered = std::move(entry->result);
  const std::optional<DataIdentity> identity = entry->identity;
  const bool unchanged = entry->unchanged;
  Drop(*entry);
  lock.unlock();
  change_.notify_all();
  work_.notify_all();

  // A failure is rendered again here, so that its text is the one a render
  // alone gives; a photo replaced since is rendered anew.
  if (rendered.image != nullptr && unchanged && identity &&
      IdentityOf(data) == identity) {
    return rendered;
  }
  rendered = RenderedImage();
  return RenderHere(data, box_width, box_height);
}

bool RenderAhead::Walk(std::unique_lock<std::mutex>& lock,
                       std::shared_ptr<const AlbumFetch> fetch, size_t position,
                       int box_width, int box_height, bool only_under_way) {
  if (stopping_) return false;
  if (fetch != fetch_ || box_width != box_width_ || box_height != box_height_) {
    Restart(std::move(fetch), box_width, box_height);
  }
  // An export walks the album from its first asset, one after the other.
  const bool walking = last_ ? *last_ + 1 == position : position == 0;
  last_ = position;
  DropBefore(position);
  const bool extend = walking && (!only_under_way || !entries_.empty());
  if (extend) ScheduleAfter(position);
  while (extend && WantsNextAlbum(position)) {
    // The fetch lists a directory and reads dates: not under the lock.
    const uint64_t walk = walk_;
    const std::shared_ptr<const AlbumFetch> last =
        next_albums_.empty() ? fetch_ : next_albums_.back().fetch;
    lock.unlock();
    std::shared_ptr<const AlbumFetch> next;
    try {
      next = next_album_(*last);
    } catch (...) {
      next = nullptr;  // the walk ends with the albums it has
    }
    lock.lock();
    // Another walk began meanwhile: this one's renders are gone with it.
    if (walk_ != walk || stopping_) return false;
    if (next == nullptr) {
      listing_ended_ = true;
    } else {
      next_albums_.push_back(NextAlbumWalk{std::move(next), {}, 0});
    }
  }
  if (extend) ScheduleNextAlbums(position);
  return true;
}

void RenderAhead::NoteKeptOutputs(const Asset& asset, uint64_t index,
                                  int box_width, int box_height,
                                  KeptCheck kept) {
  std::optional<RecentPosition> found = FindInRecentFetch(asset, asset.Data());
  std::lock_guard<std::mutex> lock(mu_);
  if (!found) {
    kept_fetch_.reset();
    kept_ = nullptr;
    return;
  }
  kept_fetch_ = std::move(found->fetch);
  kept_box_width_ = box_width;
  kept_box_height_ = box_height;
  kept_index_offset_ = index - found->position;
  kept_ = std::move(kept);
}

void RenderAhead::NoteKept(const Asset& asset, int box_width, int box_height) {
  std::optional<RecentPosition> kept = FindInRecentFetch(asset, asset.Data());
  if (!kept) return;
  const size_t position = kept->position;
  std::unique_lock<std::mutex> lock(mu_);
  // A kept photo only keeps a walk going: an album whose photos are all
  // current starts none.
  if (!Walk(lock, std::move(kept->fetch), position, box_width, box_height,
            /*only_under_way=*/true)) {
    return;
  }
  walk_kept_ = true;
  auto found = entries_.find(position);
  if (found == entries_.end()) return;
  Drop(*found->second);
  entries_.erase(found);
}

RenderedImage RenderAhead::RenderHere(const DataSource& data, int box_width,
                                      int box_height) {
  {
    std::shared_lock<std::shared_mutex> beside(renders_);
    const uint64_t started = renders_ahead_started_.load();
    const bool began_alone = renders_ahead_running_.load() == 0;
    RenderedImage rendered = render_(data, box_width, box_height);
    if (rendered.image != nullptr ||
        (began_alone && renders_ahead_started_.load() == started)) {
      return rendered;
    }
  }
  std::unique_lock<std::shared_mutex> alone(renders_);
  return render_(data, box_width, box_height);
}

void RenderAhead::Restart(std::shared_ptr<const AlbumFetch> fetch,
                          int box_width, int box_height) {
  // A walk goes on into the next album only while the walks follow the
  // listing: the first one, or one after an album listed before its own.
  std::optional<size_t> walked_before;
  const bool walked = fetch_ != nullptr && last_.has_value();
  if (walked) walked_before = AlbumListingIndex(fetch_->album_identifier());
  const std::optional<size_t> listed =
      next_album_ ? AlbumListingIndex(fetch->album_identifier()) : std::nullopt;
  may_go_on_ =
      listed && (!walked || (walked_before && *walked_before < *listed));
  walk_kept_ = false;

  for (auto& [position, entry] : entries_) Drop(*entry);
  entries_.clear();
  // The next album's renders are this walk's when the album fetched is the
  // one fetched ahead, beginning with the same assets, in the same box; the
  // albums after it stay the ones the walk goes on into.
  const bool expected = !next_albums_.empty() && box_width == box_width_ &&
                        box_height == box_height_ &&
                        next_albums_.front().fetch->album_identifier() ==
                            fetch->album_identifier() &&
                        next_albums_.front().fetch->SameFirstAssets(
                            *fetch, next_albums_.front().next);
  ++walk_;
  if (expected) {
    entries_ = std::move(next_albums_.front().entries);
    next_ = next_albums_.front().next;
    next_albums_.pop_front();
    std::erase_if(queue_, [this](const std::shared_ptr<Entry>& entry) {
      return entry->walk < walk_;
    });
  } else {
    for (NextAlbumWalk& album : next_albums_) {
      for (auto& [position, entry] : album.entries) Drop(*entry);
    }
    next_albums_.clear();
    listing_ended_ = false;
    next_ = 0;
    queue_.clear();
  }
  fetch_ = std::move(fetch);
  box_width_ = box_width;
  box_height_ = box_height;
  last_.reset();
  change_.notify_all();
}

void RenderAhead::DropBefore(size_t position) {
  while (!entries_.empty() && entries_.begin()->first < position) {
    Drop(*entries_.begin()->second);
    entries_.erase(entries_.begin());
  }
  while (!queue_.empty() && queue_.front()->walk == walk_ &&
         queue_.front()->position < position) {
    queue_.pop_front();
  }
}

void RenderAhead::Drop(Entry& entry) {
  entry.dropped = true;
  // A render under way counts until it ends, dropped or not.
  if (entry.state != Entry::State::kDone) return;
  in_use_ -= entry.counted;
  entry.counted = 0;
  entry.result = RenderedImage();
}

size_t RenderAhead::Ahead() const { return kAheadPerWorker * workers_.size(); }

void RenderAhead::ScheduleAfter(size_t position) {
  if (!StartWorkers()) return;
  next_ = std::max(next_, position + 1);
  const size_t end = ScheduledAheadEnd(fetch_->count(), position, Ahead());
  const size_t added = end > next_ ? end - next_ : 0;
  for (; next_ < end; ++next_) {
    auto entry =
        std::make_shared<Entry>(walk_, fetch_, next_, box_width_, box_height_);
    entries_.emplace(next_, entry);
    queue_.push_back(std::move(entry));
  }
  NotifyWorkers(added);
}

void RenderAhead::NotifyWorkers(size_t queued) {
  // One render for one worker: a walk in its stride queues one at a time.
  if (queued == 1) {
    work_.notify_one();
  } else if (queued > 1) {
    work_.notify_all();
  }
}

size_t RenderAhead::RoomAfter(size_t position) const {
  return RoomAfterAlbum(fetch_->count(), position, Ahead());
}

bool RenderAhead::WantsNextAlbum(size_t position) const {
  // Each album fetched takes room unless it is empty; empty ones count too,
  // so that the fetches stop however the listing runs. An update's walk
  // that has kept an output stays in its album: which photos of the next
  // one are current is only known once its export begins. One that kept
  // none (into an empty or a stale folder) goes on as a plain one does.
  if (!may_go_on_ || listing_ended_ || workers_.empty() ||
      next_albums_.size() >= Ahead() ||
      (kept_ && kept_fetch_ == fetch_ && walk_kept_)) {
    return false;
  }
  size_t room = RoomAfter(position);
  for (const NextAlbumWalk& album : next_albums_) {
    if (album.fetch->count() >= room) return false;
    room -= album.fetch->count();
  }
  return room > 0;
}

void RenderAhead::ScheduleNextAlbums(size_t position) {
  if (workers_.empty()) return;
  size_t room = RoomAfter(position);
  uint64_t walk = walk_;
  size_t added = 0;
  for (NextAlbumWalk& album : next_albums_) {
    if (room == 0) break;
    ++walk;
    const size_t end = std::min(album.fetch->count(), room);
    for (; album.next < end; ++album.next, ++added) {
      auto entry = std::make_shared<Entry>(walk, album.fetch, album.next,
                                           box_width_, box_height_);
      album.entries.emplace(album.next, entry);
      queue_.push_back(std::move(entry));
    }
    room -= end;
  }
  NotifyWorkers(added);
}

bool RenderAhead::StartWorkers() {
  if (!workers_started_) {
    workers_started_ = true;
    // A worker is started only where its render's own libvips threads can
    // be had too, with threads to spare for the caller's render: under a
    // process limit, idle workers holding every thread would leave no photo
    // renderable. With no worker, every photo is rendered by its caller,
    // in order.
    const int wanted = worker_count_ * kThreadsPerRender + kSpareThreads;
    const int workers =
        std::min(worker_count_, (StartableThreads(wanted) - kSpareThreads) /
                                    kThreadsPerRender);
    try {
      while (static_cast<int>(workers_.size()) < workers) {
        workers_.emplace_back(&RenderAhead::Work, this);
      }
    } catch (const std::system_error&) {
    }
  }
  return !workers_.empty();
}

void RenderAhead::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Entry> entry = std::move(queue_.front());
    queue_.pop_front();
    entry->state = Entry::State::kAdmitting;
    KeptCheck kept;
    uint64_t index = 0;
    if (kept_ && entry->fetch == kept_fetch_ &&
        entry->box_width == kept_box_width_ &&
        entry->box_height == kept_box_height_) {
      kept = kept_;
      index = entry->position + kept_index_offset_;
    }
    lock.unlock();
    bool is_kept = false;
    if (kept) {
      try {
        is_kept = kept(entry->fetch->AssetAt(entry->position), index);
      } catch (...) {
        is_kept = false;  // rendered, as if it were not
      }
    }
    if (is_kept) {
      // Its export keeps what it has; should it ask after all, the photo
      // is rendered then, by its caller.
      lock.lock();
      entry->state = Entry::State::kDone;
      change_.notify_all();
      continue;
    }
    std::optional<DataIdentity> identity;
    uint64_t estimate = 0;
    {
      // The header read touches libvips' error text as a render does.
      std::shared_lock<std::shared_mutex> beside(renders_);
      renders_ahead_started_.fetch_add(1);
      renders_ahead_running_.fetch_add(1);
      identity = IdentityOf(entry->data);
      estimate =
          EstimateRenderBytes(entry->data, entry->box_width, entry->box_height);
      renders_ahead_running_.fetch_sub(1);
    }
    lock.lock();
    // One that does not fit the budget alone is left to its caller.
    if (estimate > budget_) continue;
    change_.wait(lock, [&] {
      return stopping_ || entry->dropped || in_use_ + estimate <= budget_;
    });
    if (stopping_ || entry->dropped) continue;
    in_use_ += estimate;
    entry->counted = estimate;
    entry->state = Entry::State::kRendering;
    lock.unlock();

    RenderedImage rendered;
    bool unchanged = false;
    {
      std::shared_lock<std::shared_mutex> beside(renders_);
      renders_ahead_started_.fetch_add(1);
      renders_ahead_running_.fetch_add(1);
      try {
        rendered = HeldAsJPEG(
            render_(entry->data, entry->box_width, entry->box_height),
            entry->data, entry->box_width, entry->box_height);
      } catch (...) {
        rendered = RenderedImage();  // the caller renders it again
      }
      renders_ahead_running_.fetch_sub(1);
      unchanged = identity && IdentityOf(entry->data) == identity;
    }
    uint64_t held = 0;
    if (rendered.image != nullptr) {
      for (const Image::RepPtr& rep : rendered.image->Representations()) {
        if (auto* bitmap = dynamic_cast<const BitmapImageRep*>(rep.get())) {
          held += bitmap->ResidentBytes();
        }
      }
    }

    lock.lock();
    in_use_ -= entry->counted;
    entry->counted = 0;
    if (!entry->dropped) {
      entry->identity = identity;
      entry->unchanged = unchanged;
      entry->result = std::move(rendered);
      entry->counted = held;
      in_use_ += held;
    }
    entry->state = Entry::State::kDone;
    lock.unlock();
    change_.notify_all();
    rendered = RenderedImage();  // a dropped render's pixels go here
    lock.lock();
  }
}

RenderedImage RenderAhead::HeldAsJPEG(RenderedImage rendered,
                                      const DataSource& data, int box_width,
                                      int box_height) const {
  const std::optional<double> factor = RecentJPEGFactor();
  if (!factor || rendered.image == nullptr ||
      rendered.image->Representations().size() != 1) {
    return rendered;
  }
  auto bitmap = std::dynamic_pointer_cast<const BitmapImageRep>(
      rendered.image->Representations()[0]);
  if (bitmap == nullptr || bitmap->HoldsJPEG()) return rendered;
  ImageProperties properties;
  properties.compression_method = kImageCompressionMethodJPEG;
  properties.compression_factor = *factor;
  std::optional<std::string> jpeg =
      bitmap->RepresentationUsingType(BitmapImageFileType::kJPEG, properties);
  // An encoding that fails is left for the caller, to fail in its turn.
  if (!jpeg) return rendered;
  // The pixels, should anything need them, are the same render's again.
  BitmapImageRep::PixelMaker make_pixels = [render = render_, data, box_width,
                                            box_height]() -> VipsImage* {
    RenderedImage again = render(data, box_width, box_height);
    if (again.image == nullptr) return nullptr;
    for (const Image::RepPtr& rep : again.image->Representations()) {
      if (auto* b = dynamic_cast<const BitmapImageRep*>(rep.get())) {
        VipsImage* pixels = b->vips_image();
        if (pixels != nullptr) g_object_ref(pixels);
        return pixels;
      }
    }
    return nullptr;
  };
  auto held = std::make_shared<const BitmapImageRep>(
      bitmap->vips_image(), EncodedJPEG{*factor, std::move(*jpeg)},
      std::move(make_pixels));
  std::vector<Image::RepPtr> reps{held};
  const std::optional<FileTime>& time = rendered.image->SourceModified();
  return RenderedImage{std::make_shared<const Image>(
                           std::move(reps), time, rendered.image->Metadata()),
                       ""};
}

size_t ScheduledAheadEnd(size_t count, size_t position, size_t ahead) {
  return std::min(count, position + 1 + ahead);
}

size_t RoomAfterAlbum(size_t count, size_t position, size_t ahead) {
  const size_t left = count - position - 1;
  return left < ahead ? ahead - left : 0;
}

}  // namespace platform
