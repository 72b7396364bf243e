// The video work that FFmpeg does, kept in a module of its own
// (lumaroll-video.so) that the program loads the first time it meets a
// video. Linked into the program, FFmpeg's libraries and the sixty more
// they bring would double the start-up time of every command.
#ifndef LUMAROLL_PLATFORM_FORMATS_VIDEO_CODECS_H_
#define LUMAROLL_PLATFORM_FORMATS_VIDEO_CODECS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formats/video_container.h"

namespace platform {

// Frames of more pixels than this are refused before a decoder allocates
// them: 8192 x 4608, about 38 megapixels, above 8K video (7680 x 4320) and
// small enough that a decoder's few reference frames stay well under 1 GB.
inline constexpr uint64_t kMaxVideoPixels = 8192ull * 4608ull;

// How a frame is shown: mirrored left to right first (when `mirror`), then
// turned clockwise by `turns` quarter turns.
struct VideoOrientation {
  int turns = 0;
  bool mirror = false;
};

// The size of a poster frame as the module scales it, in the frame's own
// axes (about twice the fit of the box at the display aspect, never
// enlarged), and how it is to be shown.
struct VideoPosterSize {
  int width = 0;
  int height = 0;
  VideoOrientation orientation;
};

// A video's poster frame, the first frame that decodes whole, in 8-bit
// sRGB: 3 bytes a pixel, rows packed. Empty `rgb`, with the reason in
// `error`, when there is none.
struct VideoPoster {
  std::vector<uint8_t> rgb;
  VideoPosterSize size;
  std::string error;
};

// A video's bytes: the file open on `fd` (read with positioned reads, not
// taken), else `data`; `container` is what their first bytes announce.
struct VideoBytes {
  int fd = -1;
  std::string_view data;
  VideoContainer container = VideoContainer::kNone;
};

// The module's functions. Each one is thread-safe, prints nothing, reads
// only the bytes given, and lets no exception out.
struct VideoCodecs {
  // The poster frame for a box of `box_width` × `box_height`, both at least
  // 1, that the upright frame is to fit. Bounded work: a capped number of
  // packets read and frames tried.
  VideoPoster (*poster)(const VideoBytes& video, int box_width, int box_height);
  // The size `poster` gives for the box, from the container's stream
  // parameters alone (no frame is decoded); nothing when they cannot tell.
  std::optional<VideoPosterSize> (*poster_size)(const VideoBytes& video,
                                                int box_width, int box_height);
  // The values of the container's metadata entries `keys`, "" for each one
  // absent; nothing when the container cannot be opened.
  std::optional<std::vector<std::string>> (*metadata)(
      const VideoBytes& video, const std::vector<std::string>& keys);
};

// Changed whenever VideoCodecs changes, so that a module of another build
// is refused rather than called.
inline constexpr int kVideoCodecsAbi = 1;

// The module's file name, looked for in the directories of the program's
// run path.
inline constexpr char kVideoModuleName[] = "lumaroll-video.so";

// The module's codecs, loaded on the first call (thread-safe) and kept for
// the life of the process; null, with the reason in `error`, when it cannot
// be loaded. A load that failed for want of descriptors or address space is
// tried again on the next call; any other failure is kept.
const VideoCodecs* LoadVideoCodecs(std::string* error);

}  // namespace platform

// The module's entry point: its codecs when `abi` is the kVideoCodecsAbi it
// was built with, else null.
extern "C" const platform::VideoCodecs* lumaroll_video_codecs(int abi);

#endif  // LUMAROLL_PLATFORM_FORMATS_VIDEO_CODECS_H_
