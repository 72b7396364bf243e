// The container formats of video files, told from their first bytes. The
// program checks them itself; FFmpeg is only loaded for a file that is one.
#ifndef LUMAROLL_PLATFORM_FORMATS_VIDEO_CONTAINER_H_
#define LUMAROLL_PLATFORM_FORMATS_VIDEO_CONTAINER_H_

#include <cstddef>
#include <string_view>

namespace platform {

// The container formats of the video files a library holds.
enum class VideoContainer {
  kNone,       // not a video
  kQuickTime,  // mov mp4 m4v 3gp (ISO base media, not HEIF, AVIF or CR3)
  kAvi,
  kMatroska,  // mkv (and WebM)
};

// The number of leading bytes SniffVideoContainer looks at.
inline constexpr size_t kVideoSniffBytes = 12;

// The container that the first bytes of a file announce. HEIF and AVIF
// images and CR3 raw photos share the ISO base media layout and are no
// video.
VideoContainer SniffVideoContainer(std::string_view head);

// The container of the file open on `fd`, from its first bytes.
VideoContainer SniffVideoFile(int fd);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_VIDEO_CONTAINER_H_
