// A small EXIF reader: finds the TIFF block of a JPEG (APP1), TIFF, PNG
// (eXIf) or WebP (EXIF) file with a few positioned reads and takes the two
// date fields out of IFD0 and the Exif IFD.
#include "platform/exif_date.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

// Picks the container format from a file's leading bytes, walks its segments or chunks to the
// embedded TIFF block, and hands that range to TiffBlock. TiffBlock learns the byte order from the
// header, scans IFD0 for DateTime and the Exif IFD's offset, then scans that IFD for
// DateTimeOriginal, which is preferred. The text found goes through ParseExifDateTime, which reads
// it as local time. Unreadable or malformed input ends in nullopt, and lengths taken from the file
// are bounded before memory is allocated for them.
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
// Bounds the buffer in Scan to 1024 * 12 = 12288 bytes, whatever count the file claims.
constexpr size_t kMaxIfdEntries = 1024;

class File {
 public:
  explicit File(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Reads exactly `n` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      // pread may deliver fewer bytes than asked, hence the loop. End of file or an error returns
      // false, with `out` possibly part filled.
      ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// 42, and the variants of Olympus (ORF) and Panasonic (RW2) raw files.
bool IsTiffMagic(uint16_t magic) {
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55;
}

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
// Widened before shifting, as a top byte of 0x80 or more would otherwise reach the sign bit of
// int.
uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
         p[3];
}
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 |
         p[0];
}

// A TIFF block that starts at `base` in the file and is `limit` bytes long
// (offsets inside it are relative to `base`).
class TiffBlock {
 public:
  TiffBlock(const File& file, uint64_t base, uint64_t limit)
      : file_(file), base_(base), limit_(limit) {}

  // The byte order has to be settled first, since U16 and U32 depend on little_.
  std::optional<Date> CreationDate() {
    unsigned char h[8];
    if (!Read(0, h, 8)) return std::nullopt;
    if (h[0] == 'I' && h[1] == 'I') {
      little_ = true;
    } else if (!(h[0] == 'M' && h[1] == 'M')) {
      return std::nullopt;
    }
    if (!IsTiffMagic(U16(h + 2))) return std::nullopt;
    std::optional<std::string> date_time;
    std::optional<uint32_t> exif_ifd;
    Scan(U32(h + 4), [&](uint16_t tag, uint16_t type, uint32_t count,
                         const unsigned char* value) {
      if (tag == kTagDateTime && type == kTypeAscii) {
        date_time = Ascii(count, value);
      } else if (tag == kTagExifIfd && type == kTypeLong && count == 1) {
        exif_ifd = U32(value);
      }
    });
    if (exif_ifd) {
      std::optional<Date> original;
      Scan(*exif_ifd, [&](uint16_t tag, uint16_t type, uint32_t count,
                          const unsigned char* value) {
        if (tag == kTagDateTimeOriginal && type == kTypeAscii) {
          auto text = Ascii(count, value);
          if (text) original = ParseExifDateTime(*text);
        }
      });
      // An original date that is absent or does not parse falls through to DateTime.
      if (original) return original;
    }
    if (date_time) return ParseExifDateTime(*date_time);
    return std::nullopt;
  }

 private:
  bool Read(uint64_t offset, void* out, size_t n) const {
    // Written as a subtraction because offset + n could wrap. With a limit of 100 and an offset of
    // 96, 4 bytes pass and 8 are refused.
    if (offset > limit_ || n > limit_ - offset) return false;
    return file_.ReadAt(base_ + offset, out, n);
  }

  uint16_t U16(const unsigned char* p) const {
    return little_ ? uint16_t(p[1] << 8 | p[0]) : Be16(p);
  }
  uint32_t U32(const unsigned char* p) const {
    return little_ ? Le32(p) : Be32(p);
  }

  // Calls `visit` for each entry of the IFD at `offset`.
  template <typename Visit>
  void Scan(uint32_t offset, Visit visit) {
    unsigned char n_buf[2];
    if (!Read(offset, n_buf, 2)) return;
    size_t n = U16(n_buf);
    if (n == 0 || n > kMaxIfdEntries) return;
    // An entry takes 12 bytes: tag (2), type (2), count (4) and value or offset (4).
    std::string entries(n * 12, '\0');
    if (!Read(uint64_t(offset) + 2, entries.data(), entries.size())) return;
    for (size_t i = 0; i < n; ++i) {
      const auto* e = reinterpret_cast<const unsigned char*>(&entries[i * 12]);
      // The value pointer refers into `entries`, so a visitor must copy what it needs before Scan
      // returns.
      visit(U16(e), U16(e + 2), U32(e + 4), e + 8);
    }
  }

  // An ASCII field of `count` bytes, stored in place (up to four bytes) or at
  // the offset held in `value`.
  std::optional<std::string> Ascii(uint32_t count, const unsigned char* value) {
    // A date takes 20 bytes with its NUL, so 64 leaves room while refusing absurd counts.
    if (count == 0 || count > 64) return std::nullopt;
    std::string text(count, '\0');
    if (count <= 4) {
      std::memcpy(text.data(), value, count);
    } else if (!Read(U32(value), text.data(), count)) {
      return std::nullopt;
    }
    // Cuts at the first NUL; the string's own terminator stops strlen if the field has none.
    text.resize(std::strlen(text.c_str()));
    return text;
  }

  // Held by reference, so the File must outlive the block.
  const File& file_;
  uint64_t base_;
  uint64_t limit_;
  bool little_ = false;
};

std::optional<Date> FromJpeg(const File& file) {
  uint64_t offset = 2;
  // Metadata segments come first; give up at the start of the image data.
  for (int segment = 0; segment < 64; ++segment) {
    unsigned char m[4];
    if (!file.ReadAt(offset, m, 4) || m[0] != 0xFF) return std::nullopt;
    uint8_t marker = m[1];
    // These markers stand alone with no length field, so the walk moves on by just their two
    // bytes.
    if (marker == 0xD8 || marker == 0x01 ||
        (marker >= 0xD0 && marker <= 0xD7)) {
      offset += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    uint16_t len = Be16(m + 2);
    if (len < 2) return std::nullopt;
    // The length counts its own two bytes, and the identifier takes six more, hence the minimum of
    // 8.
    if (marker == 0xE1 && len >= 8) {
      unsigned char id[6];
      if (file.ReadAt(offset + 4, id, 6) &&
          std::memcmp(id, "Exif\0\0", 6) == 0) {
        // Skips marker (2), length (2) and identifier (6). A segment length of 100 leaves a TIFF
        // block of 92 bytes.
        return TiffBlock(file, offset + 10, len - 8u).CreationDate();
      }
    }
    offset += 2u + len;
  }
  return std::nullopt;
}

std::optional<Date> FromPng(const File& file) {
  uint64_t offset = 8;
  for (int chunk = 0; chunk < 4096; ++chunk) {
    unsigned char h[8];
    if (!file.ReadAt(offset, h, 8)) return std::nullopt;
    uint32_t len = Be32(h);
    if (std::memcmp(h + 4, "eXIf", 4) == 0) {
      return TiffBlock(file, offset + 8, len).CreationDate();
    }
    if (std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
    // Length, type and CRC take 4 bytes each around the data. The 64-bit sum cannot wrap on a huge
    // length.
    offset += 12u + uint64_t(len);
  }
  return std::nullopt;
}

std::optional<Date> FromWebp(const File& file) {
  uint64_t offset = 12;
  for (int chunk = 0; chunk < 64; ++chunk) {
    unsigned char h[8];
    if (!file.ReadAt(offset, h, 8)) return std::nullopt;
    uint32_t len = Le32(h + 4);
    if (std::memcmp(h, "EXIF", 4) == 0) {
      // Some writers keep the JPEG "Exif\0\0" prefix inside the chunk.
      unsigned char id[6];
      uint64_t start = offset + 8;
      if (len >= 6 && file.ReadAt(start, id, 6) &&
          std::memcmp(id, "Exif\0\0", 6) == 0) {
        return TiffBlock(file, start + 6, len - 6u).CreationDate();
      }
      return TiffBlock(file, start, len).CreationDate();
    }
    // RIFF pads odd chunks to an even size: a length of 5 advances by 8 + 5 + 1 = 14.
    offset += 8u + uint64_t(len) + (len & 1u);
  }
  return std::nullopt;
}

// The caller must make sure that pos + n lies within `s`. The -1 for a non-digit falls below each
// lower bound in ParseExifDateTime.
int Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<Date> ParseExifDateTime(std::string_view text) {
  // The 19 characters of "YYYY:MM:DD HH:MM:SS" cover every position read below. The separators
  // themselves are not examined.
  if (text.size() < 19) return std::nullopt;
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2),
      day = Digits(text, 8, 2), hour = Digits(text, 11, 2),
      minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // An all-zero date, which stands for an unset one, fails at the year. Second 60 admits a leap
  // second, which mktime carries into the next minute.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::optional<Date> ReadExifDate(const std::string& path) {
  File file(path);
  if (!file.ok()) return std::nullopt;
  unsigned char magic[12];
  if (!file.ReadAt(0, magic, 4)) return std::nullopt;
  if (magic[0] == 0xFF && magic[1] == 0xD8) return FromJpeg(file);
  if ((magic[0] == 'I' && magic[1] == 'I' &&
       IsTiffMagic(uint16_t(magic[3] << 8 | magic[2]))) ||
      (magic[0] == 'M' && magic[1] == 'M' && Be16(magic + 2) == 42)) {
    // The block is the file itself, with no stated length, so the end of the file is what stops
    // reads.
    return TiffBlock(file, 0, UINT64_MAX).CreationDate();
  }
  // Read separately from the first four bytes, so a file shorter than 12 bytes can still be tested
  // for JPEG and TIFF.
  if (!file.ReadAt(0, magic, 12)) return std::nullopt;
  if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return FromPng(file);
  if (std::memcmp(magic, "RIFF", 4) == 0 &&
      std::memcmp(magic + 8, "WEBP", 4) == 0) {
    return FromWebp(file);
  }
  return std::nullopt;
}

}  // namespace platform
