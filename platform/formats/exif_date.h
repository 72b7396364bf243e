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

// An EXIF date-time "YYYY:MM:DD HH:MM:SS" as local time; nothing when the
// text is not one (blank or zero dates included).
std::optional<Date> ParseExifDateTime(std::string_view text);

// The calendar fields of the first 19 characters of `text`, digits at the
// places of "YYYY:MM:DD HH:MM:SS" (the separators are not read), in range
// (the years 1700 to 2200); daylight saving time left to mktime. Nothing
// when they are not.
std::optional<std::tm> ParseDateTimeFields(std::string_view text);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_EXIF_DATE_H_
