// The image manager's render-ahead: when requests walk the most recent
// album fetch in order, the photos after the one asked for are rendered on
// worker threads, inside a memory budget, and handed out when their turn
// comes.
#ifndef LUMAROLL_PLATFORM_MANAGERS_RENDER_AHEAD_H_
#define LUMAROLL_PLATFORM_MANAGERS_RENDER_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/managers/recent_album_fetch.h"
#include "platform/model/library.h"
#include "platform/render/image_render.h"

namespace platform {

// A walk at `position` of an album of `count` assets (position < count),
// with at most `ahead` renders in flight: the end (one past the last) of
// the positions it renders ahead, the next `ahead` ones within the album,
// and the renders it leaves room for in the albums after it.
size_t ScheduledAheadEnd(size_t count, size_t position, size_t ahead);
size_t RoomAfterAlbum(size_t count, size_t position, size_t ahead);

class RenderAhead {
 public:
  // Renders stored data into a box; the same answer for the same data.
  using Renderer =
      std::function<RenderedImage(const DataSource& data, int, int)>;
  // The assets of the album expected after the one fetched (as
  // FetchAlbumAfter gives them), or null.
  using NextAlbum =
      std::function<std::shared_ptr<const AlbumFetch>(const AlbumFetch&)>;

  // Up to `workers` renders ahead at once, whose estimates together stay
  // inside `budget_bytes`. Worker threads start with the first walk. With
  // `next_album`, a walk of an album of the recent collection listing,
  // after none or after an album before it there, goes on near its end
  // into the first assets of the album after it; they are handed out when
  // that album is fetched again with the same first assets.
  RenderAhead(int workers, uint64_t budget_bytes, Renderer render,
              NextAlbum next_album = nullptr);
  // Stop(), then the workers' threads are released.
  ~RenderAhead();
  RenderAhead(const RenderAhead&) = delete;
  RenderAhead& operator=(const RenderAhead&) = delete;

  // The render of `asset` into the box, the same as `render` gives it. An
  // asset at position p of the recent album fetch, asked for after the one
  // at p - 1 with the same box (or first of all, when p is 0), starts the
  // renders of the ones after it.
  // A render made ahead is taken when it succeeded and its file is still
  // the same one; else the asset is rendered here. Thread-safe.
  RenderedImage Render(const Asset& asset, int box_width, int box_height);

  // Whether an export keeps the current output of `asset`, exported at
  // `index`, instead of asking for its image. Called on worker threads.
  using KeptCheck = std::function<bool(const Asset& asset, uint64_t index)>;

  // An export that keeps current outputs is at `asset`, exported at `index`
  // into the box: the assets after it in the recent album fetch are
  // exported at the indexes that follow, and none that `kept` answers true
  // for is rendered ahead. Thread-safe.
  void NoteKeptOutputs(const Asset& asset, uint64_t index, int box_width,
                       int box_height, KeptCheck kept);
  // The export kept the output of `asset` instead of asking for its image
  // in the box: the walk goes on past it as past one asked for.
  // Thread-safe.
  void NoteKept(const Asset& asset, int box_width, int box_height);

  // Drops every render not yet started and waits for those under way; no
  // render starts ahead afterwards. Thread-safe; repeatable.
  void Stop();

 private:
  struct Entry;

  // Takes the walk to `position` of `fetch` in the box, scheduling what
  // comes after it (with `only_under_way`, only while renders of the walk
  // are scheduled still); false when stopping, or another walk began while
  // the lock was let go to fetch a next album.
  bool Walk(std::unique_lock<std::mutex>& lock,
            std::shared_ptr<const AlbumFetch> fetch, size_t position,
            int box_width, int box_height, bool only_under_way);
  void Restart(std::shared_ptr<const AlbumFetch> fetch, int box_width,
               int box_height);
  void DropBefore(size_t position);
  void Drop(Entry& entry);
  // Renders ahead the walk may have in flight.
  size_t Ahead() const;
  void ScheduleAfter(size_t position);
  // Wakes as many workers as renders were just queued.
  void NotifyWorkers(size_t queued);
  // Renders the walk at `position` leaves room for after its own album's.
  size_t RoomAfter(size_t position) const;
  // Whether the walk, at `position`, is to fetch the album after the last
  // one it goes on into.
  bool WantsNextAlbum(size_t position) const;
  // Schedules the first assets of the albums the walk goes on into, in
  // order, as many as the walk at `position` leaves room for.
  void ScheduleNextAlbums(size_t position);
  bool StartWorkers();
  void Work();
  // Renders on the calling thread. libvips keeps one error text and one
  // count of failed tiles for the whole process, so a render that fails
  // while renders ahead ran beside it may have failed for them, or with
  // their text: it is made again with none beside it.
  RenderedImage RenderHere(const DataSource& data, int box_width,
                           int box_height);
  RenderedImage HeldAsJPEG(RenderedImage rendered, const DataSource& data,
                           int box_width, int box_height) const;

  const int worker_count_;
  const uint64_t budget_;
  const Renderer render_;
  const NextAlbum next_album_;

  // Held shared by every render, alone by a render that must run alone.
  std::shared_mutex renders_;
  std::atomic<int> renders_ahead_running_{0};
  std::atomic<uint64_t> renders_ahead_started_{0};

  std::mutex mu_;
  std::condition_variable work_;    // a render queued, or stopping
  std::condition_variable change_;  // a render done, or budget released
  bool stopping_ = false;
  bool workers_started_ = false;
  std::vector<std::thread> workers_;
  // The walk: the fetch, the box and the last position asked for.
  std::shared_ptr<const AlbumFetch> fetch_;
  int box_width_ = 0;
  int box_height_ = 0;
  std::optional<size_t> last_;
  size_t next_ = 0;    // the first position not yet scheduled
  uint64_t walk_ = 0;  // counts the walks; entries carry theirs
  // Scheduled renders not yet handed out, by position; those not started,
  // in order (this walk's, then the next album's).
  std::map<size_t, std::shared_ptr<Entry>> entries_;
  std::deque<std::shared_ptr<Entry>> queue_;
  // An album the walk goes on into: its fetch, its renders scheduled by
  // position, and the first position not yet scheduled. The i-th one's
  // entries belong to walk walk_ + 1 + i.
  struct NextAlbumWalk {
    std::shared_ptr<const AlbumFetch> fetch;
    std::map<size_t, std::shared_ptr<Entry>> entries;
    size_t next = 0;
  };
  // Going on into the next albums: whether this walk may, whether the
  // listing has no album after the last one fetched, and those fetched.
  bool may_go_on_ = false;
  // Whether an output of this walk's album was kept: an update's walk goes
  // on into the next album only while it keeps none, as a plain one does.
  bool walk_kept_ = false;
  bool listing_ended_ = false;
  std::deque<NextAlbumWalk> next_albums_;
  uint64_t in_use_ = 0;  // bytes the entries count for
  // The update export's check, for the renders of one fetch in one box, and
  // the difference between an asset's export index and its position.
  KeptCheck kept_;
  std::shared_ptr<const AlbumFetch> kept_fetch_;
  int kept_box_width_ = 0;
  int kept_box_height_ = 0;
  uint64_t kept_index_offset_ = 0;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MANAGERS_RENDER_AHEAD_H_
