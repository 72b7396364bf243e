// Video containers opened with FFmpeg's libavformat, within bounds: only the
// QuickTime/MP4, AVI and Matroska demuxers, reading only the bytes given
// (a descriptor or memory), never another file or the network, and with
// FFmpeg's logging off.
#ifndef LUMAROLL_PLATFORM_VIDEO_INPUT_H_
#define LUMAROLL_PLATFORM_VIDEO_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

// Where an input's bytes come from (defined with the reader).
struct VideoByteSource;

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

// Frames of more pixels than this are refused before a decoder allocates
// them: 8192 x 4608, about 38 megapixels, above 8K video (7680 x 4320) and
// small enough that a decoder's few reference frames stay well under 1 GB.
inline constexpr uint64_t kMaxVideoPixels = 8192ull * 4608ull;

// An opened container: its header read, its streams listed.
class VideoInput {
 public:
  // Opens the container of `container`'s kind held by the file open on
  // `fd`, read with positioned reads (the descriptor is not taken and must
  // stay open while the input lives), or by `data` (which must outlive the
  // input). Null, with the reason in `error`, when it cannot be opened.
  static std::unique_ptr<VideoInput> OpenFile(int fd, VideoContainer container,
                                              std::string* error);
  static std::unique_ptr<VideoInput> OpenData(std::string_view data,
                                              VideoContainer container,
                                              std::string* error);

  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  AVFormatContext* format() const { return format_; }

  // The value of the container's metadata entry `key`, "" when absent.
  std::string Metadata(const char* key) const;

 private:
  VideoInput(std::unique_ptr<VideoByteSource> source, AVIOContext* io,
             AVFormatContext* format);
  static std::unique_ptr<VideoInput> Open(
      std::unique_ptr<VideoByteSource> source, VideoContainer container,
      std::string* error);

  std::unique_ptr<VideoByteSource> source_;
  AVIOContext* io_;
  AVFormatContext* format_;
};

// FFmpeg's text for the error code `code`.
std::string FFmpegErrorText(int code);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_VIDEO_INPUT_H_
