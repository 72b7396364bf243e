// Video creation dates through libavformat, which gathers the container's
// tags (QuickTime keys and movie header, Matroska's DateUTC, AVI's IDIT)
// while it reads the header.
#include "platform/video_date.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "platform/video_input.h"

namespace platform {
namespace {

// Finds a video's creation date by reading text tags from its container and parsing them as ISO
// 8601 style dates. ReadVideoCreationDate opens the file, sniffs its container and passes tag
// values to ParseIsoDateTime, which uses Digits for the fixed-width fields and ZoneOffset for the
// suffix. Digits returns -1 for a short or non-numeric field, which the callers' range checks then
// reject.
int Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The zone's offset east of UTC in seconds, from "Z", "+HHMM", "+HH:MM" or
// "+HH"; nothing when `zone` is none of them.
std::optional<int> ZoneOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) {
    return std::nullopt;
  }
  const int hours = Digits(zone, 1, 2);
  int minutes = 0;
  if (zone.size() == 6 && zone[3] == ':') {
    minutes = Digits(zone, 4, 2);
  } else if (zone.size() == 5) {
    minutes = Digits(zone, 3, 2);
  } else if (zone.size() != 3) {
    return std::nullopt;
  }
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
    return std::nullopt;
  }
  // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
  const int offset = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<Date> ParseIsoDateTime(std::string_view text) {
  // The length test comes first, so the fixed positions can be indexed; it also turns away the ""
  // of an absent tag.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2),
            day = Digits(text, 8, 2), hour = Digits(text, 11, 2),
            minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // Second 60 admits a leap second, which the conversion below carries into the next minute.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      ++digits;
    }
    // A point needs at least one digit after it; the fraction itself is dropped, leaving whole
    // seconds.
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t t;
  if (rest.empty()) {
    // Without a zone the time is taken as local, and -1 lets mktime work out whether daylight
    // saving applies.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  } else {
    const std::optional<int> offset = ZoneOffset(rest);
    if (!offset) return std::nullopt;
    // The fields are read as UTC, then shifted: 12:00:00+0200 becomes 12:00 less 7200 s, or 10:00
    // UTC.
    t = timegm(&tm) - *offset;
  }
  return std::chrono::system_clock::from_time_t(t);
}

std::optional<Date> ReadVideoCreationDate(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Date> date;
  std::string error;
  const VideoContainer container = SniffVideoFile(fd);
  if (auto input = container != VideoContainer::kNone
                       ? VideoInput::OpenFile(fd, container, &error)
                       : nullptr) {
    // Apple's key is tried first; creation_time serves when that one is absent or does not parse.
    for (const char* key :
         {"com.apple.quicktime.creationdate", "creation_time"}) {
      date = ParseIsoDateTime(input->Metadata(key));
      if (date) break;
    }
  }
  // The input reads through `fd` without owning it, and its scope ended with the if statement, so
  // the descriptor is closed only after the input is gone.
  close(fd);
  return date;
}

}  // namespace platform
