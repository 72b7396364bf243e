// Video containers opened with FFmpeg's libavformat, within bounds: only the
// QuickTime/MP4, AVI and Matroska demuxers, reading only the bytes given
// (a descriptor or memory), never another file or the network, and with
// FFmpeg's logging off.
#ifndef LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_INPUT_H_
#define LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_INPUT_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/formats/video_codecs.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

// Where an input's bytes come from (defined with the reader).
struct VideoByteSource;

// An opened container: its header read, its streams listed.
class VideoInput {
 public:
  // Opens the container of `video.container`'s kind held by `video`'s
  // file, read with positioned reads (the descriptor is not taken and must
  // stay open while the input lives), or by its data (which must outlive
  // the input). Null, with the reason in `error`, when it cannot be opened.
  static std::unique_ptr<VideoInput> Open(const VideoBytes& video,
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
  static std::unique_ptr<VideoInput> OpenSource(
      std::unique_ptr<VideoByteSource> source, VideoContainer container,
      std::string* error);

  std::unique_ptr<VideoByteSource> source_;
  AVIOContext* io_;
  AVFormatContext* format_;
};

// FFmpeg's text for the error code `code`.
std::string FFmpegErrorText(int code);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_VIDEO_MODULE_VIDEO_INPUT_H_
