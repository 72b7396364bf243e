// Fitting an image's size into a box the way libvips' thumbnail does.
#include "platform/imaging/pixel_size.h"

#include <algorithm>
#include <utility>

namespace platform {

PixelSize FittedPixelSize(int width, int height, int box_width, int box_height,
                          bool swap) {
  if (swap) std::swap(box_width, box_height);
  // One shrink for both axes, from the axis that limits, never below 1 and
  // never sending an axis to 0; each side then rounds to nearest, half up.
  double shrink = std::max(static_cast<double>(width) / box_width,
                           static_cast<double>(height) / box_height);
  shrink = std::max(1.0, shrink);
  const double hshrink = std::min(shrink, static_cast<double>(width));
  const double vshrink = std::min(shrink, static_cast<double>(height));
  // Thumbnail hands its resize the scale 1 / shrink, whose reducers divide
  // by 1 / scale: a side of exactly n + 0.5 rounds either way by that last
  // bit (480 x 240 in a box of 333 gives a height of 166).
  const auto side = [](int length, double axis_shrink) {
    const double scale = 1.0 / axis_shrink;
    return std::max(1, static_cast<int>(length / (1.0 / scale) + 0.5));
  };
  PixelSize fitted{side(width, hshrink), side(height, vshrink)};
  if (swap) std::swap(fitted.width, fitted.height);
  return fitted;
}

}  // namespace platform
