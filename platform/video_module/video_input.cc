// Bounded video containers over libavformat: the demuxer is chosen from the
// file's first bytes (never by FFmpeg's probing over every format it
// knows), the bytes come through a reader of our own, and any other file
// a container may name is refused.
#include "platform/video_module/video_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace platform {

struct VideoByteSource {
  int fd = -1;  // else `data` is read
  std::string_view data;
  int64_t size = 0;
  int64_t position = 0;
};

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The largest single allocation FFmpeg may make. A decoded frame plane at
// kMaxVideoPixels takes 72 MiB at 16 bits a sample; without the bound, a
// sample table whose entry count a small hostile file states would be
// allocated in full before it is read.
constexpr size_t kMaxFFmpegAllocation = 256u << 20;

void DiscardLog(void* /*avcl*/, int /*level*/, const char* /*format*/,
                va_list /*args*/) {}

// FFmpeg prints nothing and allocates within bounds, process-wide: nothing
// else in the process uses it.
void SetUpFFmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DiscardLog);
    av_max_alloc(kMaxFFmpegAllocation);
  });
}

// Reads up to `n` bytes at `offset`: the count read, 0 at the end, or a
// negative errno.
ssize_t ReadAt(const VideoByteSource& source, int64_t offset, void* buffer,
               size_t n) {
  if (offset >= source.size) return 0;
  n = static_cast<size_t>(std::min<int64_t>(n, source.size - offset));
  if (source.fd < 0) {
    std::memcpy(buffer, source.data.data() + offset, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t got;
  do {
    got = pread(source.fd, buffer, n, offset);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : got;
}

int ReadSource(void* opaque, uint8_t* buffer, int size) {
  auto* source = static_cast<VideoByteSource*>(opaque);
  const ssize_t got = ReadAt(*source, source->position, buffer,
                             static_cast<size_t>(std::max(size, 0)));
  if (got < 0) return AVERROR(static_cast<int>(-got));
  // A file cut short while it is read ends where it now ends.
  if (got == 0) return AVERROR_EOF;
  source->position += got;
  return static_cast<int>(got);
}

// Whether a top-level box of a QuickTime file runs past the file's end, as
// when a copy or a recording stopped early. The demuxer would read such a
// file as far as it goes, and a cut index then looks like a file without
// a video stream.
bool QuickTimeCutShort(const VideoByteSource& source) {
  int64_t offset = 0;
  for (int box = 0; box < 4096 && offset < source.size; ++box) {
    unsigned char header[16];
    if (ReadAt(source, offset, header, 8) != 8) return false;
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | header[i];
    if (size == 1) {
      if (ReadAt(source, offset + 8, header + 8, 8) != 8) return true;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
    }
    // 0 runs to the end of the file; a size smaller than its header is
    // damage the demuxer reports.
    if (size < 8) return false;
    if (size > static_cast<uint64_t>(source.size - offset)) return true;
    offset += static_cast<int64_t>(size);
  }
  return false;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<VideoByteSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return source->size;
  int64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    target = source->position + offset;
  } else if (whence == SEEK_END) {
    target = source->size + offset;
  } else {
    return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  source->position = target;
  return target;
}

// A container naming another file (a QuickTime reference movie, say) gets
// nothing: only the bytes given are ever read.
int RefuseNestedOpen(AVFormatContext* /*format*/, AVIOContext** /*io*/,
                     const char* /*url*/, int /*flags*/,
                     AVDictionary** /*options*/) {
  return AVERROR(EPERM);
}

void FreeIo(AVIOContext* io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

const char* DemuxerName(VideoContainer container) {
  switch (container) {
    case VideoContainer::kQuickTime:
      return "mov";
    case VideoContainer::kAvi:
      return "avi";
    case VideoContainer::kMatroska:
      return "matroska";
    case VideoContainer::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

std::string FFmpegErrorText(int code) {
  if (code == AVERROR_INVALIDDATA || code == AVERROR_EOF) {
    return "damaged or truncated video";
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

VideoInput::VideoInput(std::unique_ptr<VideoByteSource> source, AVIOContext* io,
                       AVFormatContext* format)
    : source_(std::move(source)), io_(io), format_(format) {}

VideoInput::~VideoInput() {
  avformat_close_input(&format_);
  FreeIo(io_);
}

std::unique_ptr<VideoInput> VideoInput::Open(const VideoBytes& video,
                                             std::string* error) {
  auto source = std::make_unique<VideoByteSource>();
  if (video.fd >= 0) {
    struct stat st;
    if (fstat(video.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "not a regular file";
      return nullptr;
    }
    source->fd = video.fd;
    source->size = st.st_size;
  } else {
    source->data = video.data;
    source->size = static_cast<int64_t>(video.data.size());
  }
  return OpenSource(std::move(source), video.container, error);
}

std::unique_ptr<VideoInput> VideoInput::OpenSource(
    std::unique_ptr<VideoByteSource> source, VideoContainer container,
    std::string* error) {
  SetUpFFmpeg();
  const char* demuxer_name = DemuxerName(container);
  const AVInputFormat* demuxer =
      demuxer_name != nullptr ? av_find_input_format(demuxer_name) : nullptr;
  if (demuxer == nullptr) {
    *error = "not a supported video";
    return nullptr;
  }
  if (container == VideoContainer::kQuickTime && QuickTimeCutShort(*source)) {
    *error = "truncated video";
    return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  AVIOContext* io =
      buffer != nullptr
          ? avio_alloc_context(buffer, kIoBufferBytes, 0, source.get(),
                               ReadSource, nullptr, SeekSource)
          : nullptr;
  if (io == nullptr) {
    av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) {
    FreeIo(io);
    *error = "out of memory";
    return nullptr;
  }
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = RefuseNestedOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "mov,avi,matroska", 0);
  // On failure the call frees `format`, never the reader given to it.
  const int opened = avformat_open_input(&format, "", demuxer, &options);
  av_dict_free(&options);
  if (opened < 0) {
    FreeIo(io);
    *error = FFmpegErrorText(opened);
    return nullptr;
  }
  return std::unique_ptr<VideoInput>(
      new VideoInput(std::move(source), io, format));
}

std::string VideoInput::Metadata(const char* key) const {
  const AVDictionaryEntry* entry =
      av_dict_get(format_->metadata, key, nullptr, 0);
  return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

}  // namespace platform
