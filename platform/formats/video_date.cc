// Video creation dates. QuickTime files (mov mp4 m4v 3gp), which phones
// write, are read here: a few positioned reads find the movie header and
// the metadata keys in the "moov" box, passing over the tracks' sample
// tables. Matroska and AVI go through libavformat in the video module, which
// gathers their tags (DateUTC, IDIT) while it reads the header.
#include "platform/formats/video_date.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/formats/date_text.h"
#include "platform/formats/video_codecs.h"
#include "platform/os/opened_file.h"

namespace platform {
namespace {

// The number of two decimal digits, -1 when `s` is not two digits.
int TwoDigits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') {
    return -1;
  }
  return (s[0] - '0') * 10 + (s[1] - '0');
}

// The zone's offset east of UTC in seconds, from "Z", "+HHMM", "+HH:MM" or
// "+HH"; nothing when `zone` is none of them.
std::optional<int> ZoneOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) {
    return std::nullopt;
  }
  const int hours = TwoDigits(zone.substr(1, 2));
  int minutes = 0;
  if (zone.size() == 6 && zone[3] == ':') {
    minutes = TwoDigits(zone.substr(4, 2));
  } else if (zone.size() == 5) {
    minutes = TwoDigits(zone.substr(3, 2));
  } else if (zone.size() != 3) {
    return std::nullopt;
  }
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
    return std::nullopt;
  }
  const int offset = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -offset : offset;
}

// -- QuickTime.

constexpr int kMaxBoxes = 4096;
// Metadata boxes read whole; phones write a few hundred bytes.
constexpr uint64_t kMaxMetadataBytes = 1 << 20;
constexpr std::string_view kCreationDateKey =
    "com.apple.quicktime.creationdate";
// Seconds from 1904-01-01, QuickTime's epoch, to 1970-01-01.
constexpr uint64_t kQuickTimeEpochOffset = 2082844800;

uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

class Reader {
 public:
  Reader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }

  // Exactly `n` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

  // The `n` bytes at `offset`, or "" when they cannot be read.
  std::string Bytes(uint64_t offset, uint64_t n) const {
    if (n > kMaxMetadataBytes) return "";
    std::string bytes(n, '\0');
    return ReadAt(offset, bytes.data(), bytes.size()) ? bytes : "";
  }

 private:
  int fd_;
  uint64_t size_;
};

// Calls `visit(type, body offset, body size)` for each box in [begin, end)
// of the file until it answers false or a box is malformed.
template <typename Visit>
void ForEachBox(const Reader& file, uint64_t begin, uint64_t end, Visit visit) {
  uint64_t at = begin;
  for (int i = 0; i < kMaxBoxes && end >= 8 && at <= end - 8; ++i) {
    unsigned char h[16];
    if (!file.ReadAt(at, h, 8)) return;
    uint64_t size = BigEndian(h, 4), header = 8;
    if (size == 1) {
      if (end - at < 16 || !file.ReadAt(at + 8, h + 8, 8)) return;
      size = BigEndian(h + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;  // to the end of the enclosing box
    }
    if (size < header || size > end - at) return;
    if (!visit(std::string_view(reinterpret_cast<char*>(h) + 4, 4), at + header,
               size - header)) {
      return;
    }
    at += size;
  }
}

// The same over boxes held in memory: `visit(type, body)`.
template <typename Visit>
void ForEachBox(std::string_view bytes, Visit visit) {
  for (int i = 0; i < kMaxBoxes && bytes.size() >= 8; ++i) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint64_t size = BigEndian(h, 4);
    if (size < 8 || size > bytes.size()) return;
    visit(bytes.substr(4, 4), bytes.substr(8, size - 8));
    bytes.remove_prefix(size);
  }
}

// The movie header's creation time; nothing when it is 0 (not set).
std::optional<Date> MovieHeaderTime(const Reader& file, uint64_t body,
                                    uint64_t size) {
  unsigned char h[12];
  if (size < 12 || !file.ReadAt(body, h, 12)) return std::nullopt;
  uint64_t seconds = h[0] == 1 ? BigEndian(h + 4, 8) : BigEndian(h + 4, 4);
  if (seconds == 0) return std::nullopt;
  // As libavformat reads it: some writers count from 1970 already.
  if (seconds >= kQuickTimeEpochOffset) seconds -= kQuickTimeEpochOffset;
  if (seconds > static_cast<uint64_t>(INT32_MAX) * 4) return std::nullopt;
  return std::chrono::system_clock::from_time_t(
      static_cast<std::time_t>(seconds));
}

// com.apple.quicktime.creationdate of a QuickTime metadata box: its key's
// 1-based index in "keys", and the text of that item in "ilst".
std::optional<Date> KeyedCreationDate(const Reader& file, uint64_t body,
                                      uint64_t size) {
  // QuickTime's "meta" has no version and flags; ISO's does.
  unsigned char h[8];
  if (size < 8 || !file.ReadAt(body, h, 8)) return std::nullopt;
  if (std::string_view(reinterpret_cast<char*>(h) + 4, 4) != "hdlr") {
    body += 4;
    size -= 4;
  }
  std::string keys, items;
  ForEachBox(file, body, body + size,
             [&](std::string_view type, uint64_t at, uint64_t n) {
               if (type == "keys") keys = file.Bytes(at, n);
               if (type == "ilst") items = file.Bytes(at, n);
               return true;
             });
  // Version and flags, the count, then the keys as boxes of their
  // namespace ("mdta") holding the name.
  if (keys.size() < 8) return std::nullopt;
  uint32_t index = 0, found = 0;
  ForEachBox(std::string_view(keys).substr(8),
             [&](std::string_view, std::string_view name) {
               ++index;
               if (found == 0 && name == kCreationDateKey) found = index;
             });
  if (found == 0) return std::nullopt;
  std::optional<Date> date;
  ForEachBox(items, [&](std::string_view type, std::string_view item) {
    const auto* t = reinterpret_cast<const unsigned char*>(type.data());
    if (date || BigEndian(t, 4) != found) return;
    ForEachBox(item, [&](std::string_view data_type, std::string_view data) {
      // The value's type (1: UTF-8 text) and locale, then the text.
      if (!date && data_type == "data" && data.size() > 8 &&
          BigEndian(reinterpret_cast<const unsigned char*>(data.data()), 4) ==
              1) {
        date = ParseIsoDateTime(data.substr(8));
      }
    });
  });
  return date;
}

// The dates among the boxes in [begin, end) of the movie box and of its
// user data box: phones keep the keyed metadata in the first, other
// writers in the second.
void ReadMovieDates(const Reader& file, uint64_t begin, uint64_t end,
                    bool in_user_data, std::optional<Date>* keyed,
                    std::optional<Date>* movie) {
  ForEachBox(file, begin, end,
             [&](std::string_view type, uint64_t at, uint64_t n) {
               if (type == "mvhd" && !in_user_data) {
                 *movie = MovieHeaderTime(file, at, n);
               } else if (type == "meta" && !*keyed) {
                 *keyed = KeyedCreationDate(file, at, n);
               } else if (type == "udta" && !in_user_data) {
                 ReadMovieDates(file, at, at + n, true, keyed, movie);
               }
               return true;
             });
}

std::optional<Date> QuickTimeCreationDate(const Reader& file) {
  std::optional<Date> keyed, movie;
  ForEachBox(file, 0, file.size(),
             [&](std::string_view type, uint64_t body, uint64_t size) {
               if (type != "moov") return true;
               ReadMovieDates(file, body, body + size, false, &keyed, &movie);
               return false;
             });
  return keyed ? keyed : movie;
}

}  // namespace

std::optional<Date> ParseIsoDateTime(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  std::optional<std::tm> tm = ParseDateTimeFields(text);
  if (!tm) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      ++digits;
    }
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest.empty()) {
    const std::time_t t = std::mktime(&*tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
  }
  const std::optional<int> offset = ZoneOffset(rest);
  if (!offset) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&*tm) - *offset);
}

std::optional<Date> ReadVideoCreationDate(const std::string& path) {
  const std::optional<OpenedFile> file = std::move(OpenRegularFile(path).file);
  if (!file) return std::nullopt;
  const int fd = file->fd();
  std::optional<Date> date;
  const VideoContainer container = SniffVideoFile(fd);
  if (container == VideoContainer::kQuickTime) {
    date = QuickTimeCreationDate(Reader(fd, file->size()));
  } else if (container != VideoContainer::kNone) {
    std::string error;
    const VideoCodecs* codecs = LoadVideoCodecs(&error);
    const std::optional<std::vector<std::string>> values =
        codecs != nullptr
            ? codecs->metadata({fd, {}, container},
                               {std::string(kCreationDateKey), "creation_time"})
            : std::nullopt;
    for (const std::string& text :
         values.value_or(std::vector<std::string>())) {
      date = ParseIsoDateTime(text);
      if (date) break;
    }
  }
  return date;
}

}  // namespace platform
