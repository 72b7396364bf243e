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

// The first stream that is a video (not a cover picture) and has a
// decoder; its index, or -1 with the reason in `error`.
int PickVideoStream(const AVFormatContext* format, const AVCodec** decoder,
                    std::string* error) {
  bool any_video = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
      continue;
    }
    any_video = true;
    *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (*decoder != nullptr) return static_cast<int>(i);
  }
  *error = any_video ? "unsupported video codec" : "no video stream";
  return -1;
}

bool TooLarge(int width, int height) {
  return static_cast<uint64_t>(std::max(width, 0)) *
             static_cast<uint64_t>(std::max(height, 0)) >
         kMaxVideoPixels;
}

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
          frame->height > 0 && !TooLarge(frame->width, frame->height)) {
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

// How a frame is shown: mirrored left to right first (when `mirror`), then
// turned clockwise by `turns` quarter turns.
struct Orientation {
  int turns = 0;
  bool mirror = false;
};

// The orientation of the container's display matrix (else the frame's
// own). The matrix maps a pixel (x, y), y downwards, to (a x + c y,
// b x + d y); of its eight right-angled forms, the one whose axes point
// the same ways is taken, and any other angle is shown as stored.
Orientation OrientationOf(const AVStream* stream, const AVFrame* frame) {
  size_t size = 0;
  const uint8_t* data =
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) {
    const AVFrameSideData* side =
        av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
    data = side != nullptr && side->size >= 9 * sizeof(int32_t) ? side->data
                                                                : nullptr;
  }
  if (data == nullptr) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  const double scale =
      std::max({std::abs(double(m[0])), std::abs(double(m[1])),
                std::abs(double(m[3])), std::abs(double(m[4]))});
  if (scale == 0) return {};
  auto sign = [scale](int32_t v) {
    return v > scale / 2 ? 1 : v < -scale / 2 ? -1 : 0;
  };
  const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
  for (bool mirror : {false, true}) {
    // Where the frame's x and y axes point once mirrored and turned.
    int xx = mirror ? -1 : 1, xy = 0, yx = 0, yy = 1;
    for (int turns = 0; turns < 4; ++turns) {
      if (xx == a && xy == b && yx == c && yy == d) return {turns, mirror};
      // A clockwise quarter turn: (x, y) to (-y, x).
      xx = std::exchange(xy, xx);
      xx = -xx;
      yx = std::exchange(yy, yx);
      yx = -yx;
    }
  }
  return {};
}

// The frame's size on screen: non-square pixels widen or heighten it.
std::pair<int, int> DisplaySize(const AVStream* stream, const AVFrame* frame) {
  AVRational aspect = frame->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = stream->sample_aspect_ratio;
  double ratio = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1;
  // A damaged or absurd ratio is ignored.
  if (ratio < 0.25 || ratio > 4) ratio = 1;
  if (ratio >= 1) {
    return {static_cast<int>(std::lround(frame->width * ratio)), frame->height};
  }
  return {frame->width, static_cast<int>(std::lround(frame->height / ratio))};
}

RenderedImage RenderPosterFrame(VideoInput& input, int box_width,
                                int box_height) {
  AVFormatContext* format = input.format();
  std::string error;
  const AVCodec* codec = nullptr;
  const int index = PickVideoStream(format, &codec, &error);
  if (index < 0) return Fail(error);
  AVStream* stream = format->streams[index];
  if (TooLarge(stream->codecpar->width, stream->codecpar->height)) {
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

  const Orientation orientation = OrientationOf(stream, frame.get());
  // The box applies to the upright frame.
  if (orientation.turns % 2 == 1) std::swap(box_width, box_height);
  const auto [display_width, display_height] = DisplaySize(stream, frame.get());
  // swscale leaves at least a factor of two to libvips' resize.
  const double fit =
      std::min({static_cast<double>(box_width) / display_width,
                static_cast<double>(box_height) / display_height});
  // Non-square pixels widen a frame up to four times: the pixels made stay
  // within the frame limit all the same.
  const double scale = std::min(
      {1.0, 2 * fit,
       std::sqrt(static_cast<double>(kMaxVideoPixels) /
                 (static_cast<double>(display_width) * display_height))});
  const int width =
      std::max(1, static_cast<int>(std::lround(display_width * scale)));
  const int height =
      std::max(1, static_cast<int>(std::lround(display_height * scale)));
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
