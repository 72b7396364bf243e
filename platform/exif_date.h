// The capture date of a media file, read from its header without decoding
// the image.
#ifndef LUMAROLL_PLATFORM_EXIF_DATE_H_
#define LUMAROLL_PLATFORM_EXIF_DATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/library.h"

namespace platform {

// DateTimeOriginal, else DateTime, of the file's EXIF block, read as local
// time; for a camera RAW without one, the timestamp LibRaw reads. Reads
// JPEG, TIFF-based (TIFF and most RAW formats), PNG, WebP, HEIF/AVIF and
// the other RAW formats by their kind (platform/media_kind.h); nothing for
// other files (BMP among them), files without a date and unreadable files.
std::optional<Date> ReadExifDate(const std::string& path);

// An EXIF date-time "YYYY:MM:DD HH:MM:SS" as local time; nothing when the
// text is not one (blank or zero dates included).
std::optional<Date> ParseExifDateTime(std::string_view text);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_EXIF_DATE_H_
