// What a render will hold, read from the photo's header before any decoding,
// and the identity of the file it reads: the render-ahead's admission and
// cache checks.
#ifndef LUMAROLL_PLATFORM_RENDER_RENDER_ESTIMATE_H_
#define LUMAROLL_PLATFORM_RENDER_RENDER_ESTIMATE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/model/library.h"

namespace platform {

// The file a path names, as far as a cached render is concerned: the same
// device, inode, size and modification time mean the same photo. For data
// held in memory, the buffer itself (never changed once made).
struct DataIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  const std::string* bytes = nullptr;

  bool operator==(const DataIdentity&) const = default;
};

// The identity of `data` now; nothing when its file cannot be examined.
std::optional<DataIdentity> IdentityOf(const DataSource& data);

// Bytes counted for a render whose header libvips cannot read (a format
// decoded by another library, or no image at all): as much as a 40
// megapixel photo at 16 bits per sample.
inline constexpr uint64_t kUnknownRenderBytes = 256ull << 20;

// The memory a render of `data` into a box of `box_width` × `box_height`
// counts for: the photo's decoded size from its header (width × height ×
// bands × bytes per sample, twice that when the header says interlaced, as
// a progressive JPEG does) plus the rendered pixels (four bytes a pixel of
// the box, at most the decoded size again), plus the size of the file, which
// the render reads into memory. kUnknownRenderBytes stands for the decoded
// size when the header cannot be read.
uint64_t EstimateRenderBytes(const DataSource& data, int box_width,
                             int box_height);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_RENDER_RENDER_ESTIMATE_H_
