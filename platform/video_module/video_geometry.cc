// Poster-frame geometry from FFmpeg's stream parameters: the display matrix
// matched against its eight right-angled forms, the pixel aspect, and the
// size of swscale's scaling.
#include "platform/video_module/video_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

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

bool TooLargeVideoFrame(int width, int height) {
  return static_cast<uint64_t>(std::max(width, 0)) *
             static_cast<uint64_t>(std::max(height, 0)) >
         kMaxVideoPixels;
}

// The matrix maps a pixel (x, y), y downwards, to (a x + c y, b x + d y);
// of its eight right-angled forms, the one whose axes point the same ways
// is taken, and any other angle is shown as stored.
VideoOrientation OrientationOf(const AVStream* stream, const AVFrame* frame) {
  size_t size = 0;
  const uint8_t* data =
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) {
    const AVFrameSideData* side =
        frame != nullptr
            ? av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX)
            : nullptr;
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

std::pair<int, int> DisplaySize(int width, int height, AVRational aspect,
                                const AVStream* stream) {
  if (aspect.num <= 0 || aspect.den <= 0) aspect = stream->sample_aspect_ratio;
  double ratio = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1;
  // A damaged or absurd ratio is ignored.
  if (ratio < 0.25 || ratio > 4) ratio = 1;
  if (ratio >= 1) return {static_cast<int>(std::lround(width * ratio)), height};
  return {width, static_cast<int>(std::lround(height / ratio))};
}

std::pair<int, int> ScaledFrameSize(int display_width, int display_height,
                                    int box_width, int box_height) {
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
  return {std::max(1, static_cast<int>(std::lround(display_width * scale))),
          std::max(1, static_cast<int>(std::lround(display_height * scale)))};
}

}  // namespace platform
