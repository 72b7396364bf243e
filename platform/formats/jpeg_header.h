// The frame size and EXIF orientation of a JPEG file, read from its markers
// without decoding anything: what a preview's size is computed from.
#ifndef LUMAROLL_PLATFORM_FORMATS_JPEG_HEADER_H_
#define LUMAROLL_PLATFORM_FORMATS_JPEG_HEADER_H_

#include <optional>

namespace platform {

struct JpegHeader {
  int width = 0;
  int height = 0;
  // The EXIF orientation, 1 to 8 (1 when there is none or it is out of
  // range, as libvips reads it).
  int orientation = 1;
};

// Reads the open file `fd` from its start: the markers up to the first
// frame header, and the orientation in IFD0 of the one APP1 EXIF block
// before it. Nothing when the file is no JPEG or its header is anything
// but plain (a frame of height 0, several EXIF blocks, an orientation that
// only a later IFD could give): the caller then asks the decoder.
std::optional<JpegHeader> ReadJpegHeader(int fd);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_JPEG_HEADER_H_
