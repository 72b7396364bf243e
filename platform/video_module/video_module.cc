// The video module: FFmpeg's side of video support, behind the one entry
// point lumaroll_video_codecs (video_codecs.h). Poster frames: the first
// video stream's packets are decoded until a frame comes out whole, and
// swscale makes it sRGB at about twice the box, at the display aspect; the
// program does the final resize and the turn, as for photos.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/formats/video_codecs.h"
#include "platform/video_module/video_frame.h"
#include "platform/video_module/video_geometry.h"
#include "platform/video_module/video_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {
namespace {

// Bounds of the search for the poster frame: a file whose first frames all
// fail costs a few dozen decodes at most.
constexpr int kMaxPacketsRead = 1024;
constexpr int kMaxFramesTried = 32;

VideoPoster Fail(std::string error) {
  VideoPoster poster;
  poster.error = std::move(error);
  return poster;
}

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// The next packet of stream `index` that arrived whole; AVERROR_EOF at the
// end of the file or after kMaxPacketsRead packets in all.
int ReadStreamPacket(AVFormatContext* format, int index, AVPacket* packet,
                     int* packets_read) {
  while (*packets_read < kMaxPacketsRead) {
    const int read = av_read_frame(format, packet);
    if (read < 0) return read;
    ++*packets_read;
    if (packet->stream_index == index &&
        (packet->flags & AV_PKT_FLAG_CORRUPT) == 0) {
      return 0;
    }
    av_packet_unref(packet);
  }
  return AVERROR_EOF;
}

// The first frame of stream `index` that decodes without an error, or null
// with the reason in `error`.
Frame DecodePosterFrame(AVFormatContext* format, int index,
                        AVCodecContext* decoder, std::string* error) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) {
    *error = "out of memory";
    return nullptr;
  }
  int packets_read = 0, frames_tried = 0;
  bool flushed = false;
  int failure = 0;
  while (frames_tried < kMaxFramesTried) {
    const int received = avcodec_receive_frame(decoder, frame.get());
    if (received == 0) {
      ++frames_tried;
      if (frame->decode_error_flags == 0 &&
          (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && frame->width > 0 &&
          frame->height > 0 &&
          !TooLargeVideoFrame(frame->width, frame->height)) {
        return frame;
      }
      av_frame_unref(frame.get());
      continue;
    }
    if (received == AVERROR_EOF) break;
    if (received != AVERROR(EAGAIN)) {
      ++frames_tried;
      failure = received;
      continue;
    }
    if (flushed) break;
    // The decoder wants more: the next whole packet of the stream.
    const int read =
        ReadStreamPacket(format, index, packet.get(), &packets_read);
    if (read < 0) {
      if (read != AVERROR_EOF) failure = read;
      // The frames the decoder still holds.
      avcodec_send_packet(decoder, nullptr);
      flushed = true;
      continue;
    }
    const int sent = avcodec_send_packet(decoder, packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      ++frames_tried;
      failure = sent;
    }
  }
  *error =
      failure != 0 ? FFmpegErrorText(failure) : "no frame of the video decodes";
  return nullptr;
}

// The poster size of frames of `width` × `height` with the pixel aspect
// `aspect` from `stream` (and `frame`, when one is decoded), for a box that
// the upright frame is to fit.
VideoPosterSize SizeFor(const AVStream* stream, int width, int height,
                        AVRational aspect, const AVFrame* frame, int box_width,
                        int box_height) {
  VideoPosterSize size;
  size.orientation = OrientationOf(stream, frame);
  if (size.orientation.turns % 2 == 1) std::swap(box_width, box_height);
  const auto [display_width, display_height] =
      DisplaySize(width, height, aspect, stream);
  std::tie(size.width, size.height) =
      ScaledFrameSize(display_width, display_height, box_width, box_height);
  return size;
}

VideoPoster DecodePoster(const VideoBytes& video, int box_width,
                         int box_height) {
  std::string error;
  const std::unique_ptr<VideoInput> input = VideoInput::Open(video, &error);
  if (!input) return Fail(error);
  AVFormatContext* format = input->format();
  const AVCodec* codec = nullptr;
  const int index = PickVideoStream(format, &codec, &error);
  if (index < 0) return Fail(error);
  AVStream* stream = format->streams[index];
  if (TooLargeVideoFrame(stream->codecpar->width, stream->codecpar->height)) {
    return Fail("video frame too large");
  }
  // The demuxer skips the other streams' packets.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index)
      format->streams[i]->discard = AVDISCARD_ALL;
  }
  std::unique_ptr<AVCodecContext, CodecContextFree> decoder(
      avcodec_alloc_context3(codec));
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
    return Fail("out of memory");
  }
  decoder->pkt_timebase = stream->time_base;
  // One thread: frame threads would only delay the first frame. A damaged
  // frame is an error, not a concealed picture; frame buffers are bounded.
  decoder->thread_count = 1;
  decoder->err_recognition |= AV_EF_EXPLODE;
  decoder->max_pixels = kMaxVideoPixels;
  if (const int opened = avcodec_open2(decoder.get(), codec, nullptr);
      opened < 0) {
    return Fail("cannot decode the video: " + FFmpegErrorText(opened));
  }
  Frame frame = DecodePosterFrame(format, index, decoder.get(), &error);
  if (!frame) return Fail(error);
  decoder.reset();

  VideoPoster poster;
  poster.size =
      SizeFor(stream, frame->width, frame->height, frame->sample_aspect_ratio,
              frame.get(), box_width, box_height);
  if (!FrameToSRGB(frame.get(), poster.size.width, poster.size.height,
                   &poster.rgb, &error)) {
    return Fail(error);
  }
  return poster;
}

std::optional<VideoPosterSize> PosterSizeOf(const VideoBytes& video,
                                            int box_width, int box_height) {
  std::string error;
  const std::unique_ptr<VideoInput> input = VideoInput::Open(video, &error);
  if (!input) return std::nullopt;
  const AVCodec* codec = nullptr;
  const int index = PickVideoStream(input->format(), &codec, &error);
  if (index < 0) return std::nullopt;
  const AVStream* stream = input->format()->streams[index];
  // The stream's parameters stand for the poster frame's: the decoder gives
  // frames of the size and pixel aspect the container announces.
  const AVCodecParameters* parameters = stream->codecpar;
  if (parameters->width < 1 || parameters->height < 1 ||
      TooLargeVideoFrame(parameters->width, parameters->height)) {
    return std::nullopt;
  }
  return SizeFor(stream, parameters->width, parameters->height,
                 parameters->sample_aspect_ratio, nullptr, box_width,
                 box_height);
}

std::optional<std::vector<std::string>> MetadataOf(
    const VideoBytes& video, const std::vector<std::string>& keys) {
  std::string error;
  const std::unique_ptr<VideoInput> input = VideoInput::Open(video, &error);
  if (!input) return std::nullopt;
  std::vector<std::string> values;
  for (const std::string& key : keys) {
    values.push_back(input->Metadata(key.c_str()));
  }
  return values;
}

// The entry points: what the functions above throw (only allocation
// failures can be) stays in the module.
VideoPoster Poster(const VideoBytes& video, int box_width, int box_height) {
  try {
    return DecodePoster(video, box_width, box_height);
  } catch (const std::exception&) {
    return Fail("out of memory");
  }
}

std::optional<VideoPosterSize> PosterSize(const VideoBytes& video,
                                          int box_width, int box_height) {
  try {
    return PosterSizeOf(video, box_width, box_height);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> Metadata(
    const VideoBytes& video, const std::vector<std::string>& keys) {
  try {
    return MetadataOf(video, keys);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr VideoCodecs kCodecs = {&Poster, &PosterSize, &Metadata};

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::VideoCodecs*
lumaroll_video_codecs(int abi) {
  return abi == platform::kVideoCodecsAbi ? &platform::kCodecs : nullptr;
}
