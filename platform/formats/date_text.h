// Dates written as text in files' metadata: EXIF's "YYYY:MM:DD HH:MM:SS"
// and the calendar fields that it shares with ISO 8601's.
#ifndef LUMAROLL_PLATFORM_FORMATS_DATE_TEXT_H_
#define LUMAROLL_PLATFORM_FORMATS_DATE_TEXT_H_

#include <ctime>
#include <optional>
#include <string_view>

#include "platform/model/library.h"

namespace platform {

// An EXIF date-time "YYYY:MM:DD HH:MM:SS" as local time; nothing when the
// text is not one (blank or zero dates included).
std::optional<Date> ParseExifDateTime(std::string_view text);

// The calendar fields of the first 19 characters of `text`, digits at the
// places of "YYYY:MM:DD HH:MM:SS" (the separators are not read), in range
// (the years 1700 to 2200); daylight saving time left to mktime. Nothing
// when they are not.
std::optional<std::tm> ParseDateTimeFields(std::string_view text);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_DATE_TEXT_H_
