// The sizes past which a photo is refused before it is decoded, so that a
// small hostile file cannot make a decoder allocate without bound.
#ifndef LUMAROLL_PLATFORM_IMAGING_DECODE_LIMITS_H_
#define LUMAROLL_PLATFORM_IMAGING_DECODE_LIMITS_H_

#include <cstdint>

namespace platform {

// Images whose header gives more pixels than this are refused before any
// decoding: 16383 x 16383, about 268 megapixels. Above the largest camera
// sensors and ordinary panoramas; it bounds what a small hostile file can
// make a decoder allocate (under 1 GB for a progressive JPEG or a 16-bit
// TIFF strip at the limit).
inline constexpr uint64_t kMaxImagePixels = 16383ull * 16383ull;

// The limit for GIF, whose decoder holds whole frames at four bytes a pixel,
// twice over: 8192 x 8192, about 67 megapixels. No photo is a larger GIF.
inline constexpr uint64_t kMaxGIFPixels = 8192ull * 8192ull;

// The limit for an interlaced PNG, in decoded bytes: its passes can only be
// put together in a whole decoded copy, so a 16000 x 16000 16-bit RGBA file
// of 2 MB would otherwise take 2 GB and half a minute. 512 MiB still admits
// an interlaced 8-bit RGB image of 178 megapixels.
inline constexpr uint64_t kMaxInterlacedPNGBytes = 512ull << 20;

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_DECODE_LIMITS_H_
