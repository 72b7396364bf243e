// libexiv2 inside the platform layer: its headers, whose auto_ptr is
// deprecated in C++20, and its one-time set-up.
#ifndef LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_EXIV2_H_
#define LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_EXIV2_H_

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Starts exiv2 once per process: its messages kept off standard error, and
// its XMP toolkit (not thread-safe by itself) under a lock of ours.
void EnsureExiv2Initialized();

// exiv2's image of `data` (copied into its memory I/O); throws as exiv2
// does.
std::unique_ptr<Exiv2::Image> OpenExiv2Image(std::string_view data);

// The bytes exiv2's image now holds.
std::string Exiv2ImageBytes(Exiv2::Image& image);

// Whether the XMP property `key` ("Xmp.exif.GPSLatitude"...) tells a place:
// a coordinate or a place name.
bool IsPlaceXmpKey(const std::string& key);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_EXIV2_H_
