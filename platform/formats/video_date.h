// The creation date of a video file, from its container's metadata.
#ifndef LUMAROLL_PLATFORM_FORMATS_VIDEO_DATE_H_
#define LUMAROLL_PLATFORM_FORMATS_VIDEO_DATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/model/library.h"

namespace platform {

// QuickTime's com.apple.quicktime.creationdate, else the container's
// creation_time (QuickTime/MP4, Matroska, AVI), read from the header only;
// nothing when the file is no video or has neither date.
std::optional<Date> ReadVideoCreationDate(const std::string& path);

// An ISO 8601 date-time "YYYY-MM-DDTHH:MM:SS" (a space for the "T" too),
// with optional fractional seconds and a zone "Z", "+HHMM" or "+HH:MM";
// without a zone it is local time. Nothing when the text is not one.
std::optional<Date> ParseIsoDateTime(std::string_view text);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_VIDEO_DATE_H_
