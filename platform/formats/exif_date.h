// The capture date of a media file, read from its header without decoding
// the image.
#ifndef LUMAROLL_PLATFORM_FORMATS_EXIF_DATE_H_
#define LUMAROLL_PLATFORM_FORMATS_EXIF_DATE_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/model/library.h"

namespace platform {

// DateTimeOriginal, else DateTime, of the file's EXIF block, read as local
// time; for a camera RAW without one, the timestamp LibRaw reads; a video's
// date is its container's creation date (ReadVideoCreationDate). Reads JPEG,
// TIFF-based (TIFF and most RAW formats), PNG, WebP, HEIF/AVIF, the other
// RAW formats and videos by their kind; nothing for other files (BMP among
// them), files without a date and unreadable files.
std::optional<Date> ReadExifDate(const std::string& path);
}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_EXIF_DATE_H_
