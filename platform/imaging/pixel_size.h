// The pixel size of an image, and the size it has once fitted into a box as
// every render fits it: shared by the renders and the readers of each format.
#ifndef LUMAROLL_PLATFORM_IMAGING_PIXEL_SIZE_H_
#define LUMAROLL_PLATFORM_IMAGING_PIXEL_SIZE_H_

namespace platform {

struct PixelSize {
  int width = 0;
  int height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size libvips' thumbnail gives an image of `width` × `height` fitted
// into the box with its proportions kept and never enlarged; `swap` when
// its orientation turns it by a quarter (the box applies upright).
PixelSize FittedPixelSize(int width, int height, int box_width, int box_height,
                          bool swap);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_PIXEL_SIZE_H_
