// Video frames to sRGB. swscale applies the frame's YUV matrix and range and
// scales; an ordinary (BT.601 or BT.709, SDR) frame goes straight to 8-bit
// RGB, whose values sRGB displays as video is meant to look. A BT.2020 or
// HDR frame goes to 16-bit RGB first, then to linear light, BT.709
// primaries and, for PQ and HLG, a tone curve that keeps everything up to
// 75% of SDR white as it is and rolls the highlights off below white.
#include "platform/video_module/video_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

enum class Transfer { kSdr, kPq, kHlg };

Transfer TransferOf(const AVFrame* frame) {
  if (frame->color_trc == AVCOL_TRC_SMPTE2084) return Transfer::kPq;
  if (frame->color_trc == AVCOL_TRC_ARIB_STD_B67) return Transfer::kHlg;
  return Transfer::kSdr;
}

int MatrixOf(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      // Untagged: high definition is BT.709, standard definition BT.601.
      return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool IsFullRange(const AVFrame* frame) {
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

struct SwsContextFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Scales and converts `frame` into `out_format` pixels of `bytes_per_pixel`
// bytes, rows packed; false when swscale cannot.
bool Scale(const AVFrame* frame, int width, int height,
           AVPixelFormat out_format, int bytes_per_pixel,
           std::vector<uint8_t>* out) {
  // Area averaging when shrinking (the final resize is libvips'); bicubic
  // where non-square pixels make one side longer.
  const int filter =
      width < frame->width && height < frame->height ? SWS_AREA : SWS_BICUBIC;
  std::unique_ptr<SwsContext, SwsContextFree> context(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
      width, height, out_format,
      filter | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
      nullptr, nullptr, nullptr));
  if (!context) return false;
  // Ignored by swscale for RGB frames.
  sws_setColorspaceDetails(context.get(), sws_getCoefficients(MatrixOf(frame)),
                           IsFullRange(frame) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                           1 << 16);
  const size_t stride = static_cast<size_t>(width) * bytes_per_pixel;
  out->resize(stride * height);
  uint8_t* planes[4] = {out->data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  return sws_scale(context.get(), frame->data, frame->linesize, 0,
                   frame->height, planes, strides) == height;
}

// -- Transfer functions, as tables over the 16-bit code values.

constexpr int kCodes = 65536;
// SDR white in an HDR signal (ITU-R BT.2408), and HLG's nominal peak.
constexpr double kReferenceWhiteNits = 203;
constexpr double kHlgPeakNits = 1000;

double SrgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double PqToNits(double v) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                   c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(v, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// HLG's inverse OETF: scene light, 0 to 1.
double HlgToScene(double v) {
  constexpr double a = 0.17883277, b = 1 - 4 * a;
  const double c = 0.5 - a * std::log(4 * a);
  return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
}

template <typename F>
std::vector<float> Table(F f) {
  std::vector<float> table(kCodes);
  for (int i = 0; i < kCodes; ++i) {
    table[i] = static_cast<float>(f(i / double(kCodes - 1)));
  }
  return table;
}

// Linear light of each code; 1 is SDR white (HLG: scene light, before its
// system gamma).
const std::vector<float>& LinearTable(Transfer transfer) {
  static const std::vector<float> sdr = Table(SrgbToLinear);
  static const std::vector<float> pq =
      Table([](double v) { return PqToNits(v) / kReferenceWhiteNits; });
  static const std::vector<float> hlg = Table(HlgToScene);
  return transfer == Transfer::kPq    ? pq
         : transfer == Transfer::kHlg ? hlg
                                      : sdr;
}

// sRGB's 8-bit code of each linear value 0 to 1 in kCodes steps.
const std::vector<uint8_t>& SrgbEncodeTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(kCodes);
    for (int i = 0; i < kCodes; ++i) {
      const double v = i / double(kCodes - 1);
      const double e =
          v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      t[i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
    return t;
  }();
  return table;
}

// Highlights above the knee approach white without reaching it; below, the
// light is kept. Continuous in value and slope.
float RollOff(float v) {
  constexpr float kKnee = 0.75f;
  if (v <= kKnee) return v;
  return kKnee + (1 - kKnee) * (1 - std::exp(-(v - kKnee) / (1 - kKnee)));
}

// 16-bit RGB of the frame's primaries and transfer to 8-bit sRGB.
std::vector<uint8_t> WideToSrgb(const std::vector<uint8_t>& rgb48,
                                Transfer transfer, bool bt2020) {
  const std::vector<float>& linear = LinearTable(transfer);
  const std::vector<uint8_t>& encode = SrgbEncodeTable();
  // BT.2020 to BT.709 primaries, in linear light.
  constexpr float kToBt709[3][3] = {{1.6605f, -0.5876f, -0.0728f},
                                    {-0.1246f, 1.1329f, -0.0083f},
                                    {-0.0182f, -0.1006f, 1.1187f}};
  const size_t pixels = rgb48.size() / 6;
  const auto* in = reinterpret_cast<const uint16_t*>(rgb48.data());
  std::vector<uint8_t> out(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    float c[3] = {linear[in[3 * i]], linear[in[3 * i + 1]],
                  linear[in[3 * i + 2]]};
    if (transfer == Transfer::kHlg) {
      // HLG's system gamma of 1.2 at its nominal peak, on the luminance.
      const float y = 0.2627f * c[0] + 0.6780f * c[1] + 0.0593f * c[2];
      const float gain =
          y > 0 ? static_cast<float>(kHlgPeakNits / kReferenceWhiteNits *
                                     std::pow(y, 0.2f))
                : 0;
      for (float& v : c) v *= gain;
    }
    if (bt2020) {
      const float r = c[0], g = c[1], b = c[2];
      for (int k = 0; k < 3; ++k) {
        c[k] = std::max(
            0.0f, kToBt709[k][0] * r + kToBt709[k][1] * g + kToBt709[k][2] * b);
      }
    }
    if (transfer != Transfer::kSdr) {
      // On the largest component, so that the hue is kept.
      const float peak = std::max({c[0], c[1], c[2]});
      if (peak > 0) {
        const float scale = RollOff(peak) / peak;
        for (float& v : c) v *= scale;
      }
    }
    for (int k = 0; k < 3; ++k) {
      out[3 * i + k] = encode[static_cast<size_t>(
          std::lround(std::clamp(c[k], 0.0f, 1.0f) * (kCodes - 1)))];
    }
  }
  return out;
}

}  // namespace

bool FrameToSRGB(const AVFrame* frame, int width, int height,
                 std::vector<uint8_t>* rgb, std::string* error) {
  const Transfer transfer = TransferOf(frame);
  const bool bt2020 = frame->color_primaries == AVCOL_PRI_BT2020;
  if (transfer == Transfer::kSdr && !bt2020) {
    if (!Scale(frame, width, height, AV_PIX_FMT_RGB24, 3, rgb)) {
      *error = "unsupported video pixel format";
      return false;
    }
    return true;
  }
  std::vector<uint8_t> rgb48;
  if (!Scale(frame, width, height, AV_PIX_FMT_RGB48, 6, &rgb48)) {
    *error = "unsupported video pixel format";
    return false;
  }
  *rgb = WideToSrgb(rgb48, transfer, bt2020);
  return true;
}

}  // namespace platform
