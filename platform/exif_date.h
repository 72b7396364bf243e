// The capture date of an image file, read from its EXIF header without
// decoding the image.
#ifndef LUMAROLL_PLATFORM_EXIF_DATE_H_
#define LUMAROLL_PLATFORM_EXIF_DATE_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/library.h"

namespace platform {

// DateTimeOriginal, else DateTime, of the file's EXIF block, read as local
// time. Reads JPEG, TIFF-based (TIFF and most raw formats), PNG, WebP and
// HEIF/AVIF headers; a video's date is its container's creation date
// (ReadVideoCreationDate). Nothing for other files, files without either
// field and unreadable files.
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

#endif  // LUMAROLL_PLATFORM_EXIF_DATE_H_
