// Poster frames with FFmpeg: the first video stream's packets are decoded
// until a frame comes out whole; swscale makes it sRGB at about twice the
// box (at the display aspect), and libvips does the final resize and the
// turn (or mirroring) of the container's display matrix, as for photos.
#include "platform/video_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/image_vips.h"
#include "platform/video_frame.h"
#include "platform/video_geometry.h"
#include "platform/video_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {
namespace {

// Bounds of the search for the poster frame: a file whose first frames all
// fail costs a few dozen decodes at most.
constexpr int kMaxPacketsRead = 1024;
constexpr int kMaxFramesTried = 32;

RenderedImage Fail(std::string error) {
  return RenderedImage{nullptr, std::move(error)};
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

RenderedImage RenderPosterFrame(VideoInput& input, int box_width,
                                int box_height) {
  AVFormatContext* format = input.format();
  std::string error;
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

  const VideoOrientation orientation = OrientationOf(stream, frame.get());
  // The box applies to the upright frame.
  if (orientation.turns % 2 == 1) std::swap(box_width, box_height);
  const auto [display_width, display_height] = DisplaySize(
      frame->width, frame->height, frame->sample_aspect_ratio, stream);
  const auto [width, height] =
      ScaledFrameSize(display_width, display_height, box_width, box_height);
  VipsImageRef pixels = FrameToSRGB(frame.get(), width, height, &error);
  frame.reset();
  if (!pixels) return Fail(error);

  VipsImage* raw = nullptr;
  if (vips_thumbnail_image(pixels.get(), &raw, box_width, "height", box_height,
                           "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    return Fail(TakeVipsError("cannot render the video frame"));
  }
  VipsImageRef thumbnail(raw);
  if (orientation.mirror) {
    VipsImage* mirrored = nullptr;
    if (vips_flip(thumbnail.get(), &mirrored, VIPS_DIRECTION_HORIZONTAL,
                  nullptr) != 0) {
      return Fail(TakeVipsError("cannot render the video frame"));
    }
    thumbnail = VipsImageRef(mirrored);
  }
  if (orientation.turns != 0) {
    constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90,
                                     VIPS_ANGLE_D180, VIPS_ANGLE_D270};
    VipsImage* rotated = nullptr;
    if (vips_rot(thumbnail.get(), &rotated, kAngles[orientation.turns],
                 nullptr) != 0) {
      return Fail(TakeVipsError("cannot render the video frame"));
    }
    thumbnail = VipsImageRef(rotated);
  }
  VipsImageRef upright(vips_image_copy_memory(thumbnail.get()));
  if (!upright) return Fail(TakeVipsError("cannot render the video frame"));
  auto bitmap = std::make_shared<const BitmapImageRep>(upright.get());
  return RenderedImage{
      std::make_shared<const Image>(std::vector<Image::RepPtr>{bitmap}), ""};
}

RenderedImage Render(std::unique_ptr<VideoInput> input,
                     const std::string& error, int box_width, int box_height) {
  if (!input) return Fail(error);
  return RenderPosterFrame(*input, box_width, box_height);
}

}  // namespace

bool IsVideoFile(int fd) { return SniffVideoFile(fd) != VideoContainer::kNone; }

bool IsVideoData(std::string_view data) {
  return SniffVideoContainer(data) != VideoContainer::kNone;
}

RenderedImage RenderVideoFile(int fd, int box_width, int box_height) {
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  if (!EnsureVipsInitialized()) return Fail("image decoder unavailable");
  std::string error;
  auto input = VideoInput::OpenFile(fd, SniffVideoFile(fd), &error);
  return Render(std::move(input), error, box_width, box_height);
}

RenderedImage RenderVideoData(std::string_view data, int box_width,
                              int box_height) {
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  if (!EnsureVipsInitialized()) return Fail("image decoder unavailable");
  std::string error;
  auto input = VideoInput::OpenData(data, SniffVideoContainer(data), &error);
  return Render(std::move(input), error, box_width, box_height);
}

}  // namespace platform
