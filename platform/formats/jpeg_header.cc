// JPEG markers walked with positioned reads: each segment's length is read
// and the segment skipped, so only the headers are read, however large the
// metadata before the frame.
#include "platform/formats/jpeg_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr size_t kBlock = 16 << 10;
// The largest EXIF block read; a segment is at most 64 KiB long.
constexpr size_t kMaxExif = 64 << 10;

// Positioned reads of one file, the first block kept.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // `n` bytes at `offset` into `out`; false when the file ends before.
  bool Read(uint64_t offset, size_t n, unsigned char* out) {
    if (!loaded_) {
      head_.resize(kBlock);
      const ssize_t got = ReadAt(0, head_.size(), head_.data());
      if (got < 0) return false;
      head_.resize(static_cast<size_t>(got));
      loaded_ = true;
    }
    if (offset + n <= head_.size()) {
      std::memcpy(out, head_.data() + offset, n);
      return true;
    }
    return ReadAt(offset, n, out) == static_cast<ssize_t>(n);
  }

 private:
  ssize_t ReadAt(uint64_t offset, size_t n, void* out) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, static_cast<char*>(out) + done, n - done,
                                static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
  }

  int fd_;
  bool loaded_ = false;
  std::basic_string<unsigned char> head_;
};

uint16_t Be16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

bool IsFrameHeader(unsigned char marker) {
  // SOF0 to SOF15, but DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC;
}

// The orientation in IFD0 of the TIFF structure `tiff`: 1 when IFD0 has
// none and no IFD follows it; nothing when a later IFD might give one or
// the structure is broken.
std::optional<int> Orientation(const unsigned char* tiff, size_t size) {
  if (size < 8) return std::nullopt;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
  auto u16 = [&](size_t at) {
    return little ? static_cast<uint16_t>(tiff[at] | tiff[at + 1] << 8)
                  : Be16(tiff + at);
  };
  auto u32 = [&](size_t at) {
    return little ? static_cast<uint32_t>(
                        tiff[at] | tiff[at + 1] << 8 | tiff[at + 2] << 16 |
                        static_cast<uint32_t>(tiff[at + 3]) << 24)
                  : static_cast<uint32_t>(Be16(tiff + at)) << 16 |
                        Be16(tiff + at + 2);
  };
  if (u16(2) != 42) return std::nullopt;
  const uint32_t ifd = u32(4);
  if (ifd < 8 || ifd > size - 2) return std::nullopt;
  const uint16_t entries = u16(ifd);
  const size_t end = ifd + 2 + static_cast<size_t>(entries) * 12;
  if (end + 4 > size) return std::nullopt;
  for (size_t e = ifd + 2; e < end; e += 12) {
    if (u16(e) != 0x0112) continue;
    // A SHORT, one of them, held in the entry itself.
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return std::nullopt;
    const int value = u16(e + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  if (u32(end) != 0) return std::nullopt;
  return 1;
}

}  // namespace

std::optional<JpegHeader> ReadJpegHeader(int fd) {
  Reader reader(fd);
  unsigned char b[8];
  if (!reader.Read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) {
    return std::nullopt;
  }
  JpegHeader header;
  int exif_blocks = 0;
  uint64_t at = 2;
  for (;;) {
    if (!reader.Read(at, 2, b) || b[0] != 0xFF) return std::nullopt;
    unsigned char marker = b[1];
    // Fill bytes before a marker.
    while (marker == 0xFF) {
      ++at;
      if (!reader.Read(at, 2, b)) return std::nullopt;
      marker = b[1];
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // Scan data or the end before any frame header: no plain header.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
      return std::nullopt;
    }
    if (!reader.Read(at, 2, b)) return std::nullopt;
    const uint16_t length = Be16(b);
    if (length < 2) return std::nullopt;
    if (IsFrameHeader(marker)) {
      if (length < 8 || !reader.Read(at + 2, 5, b)) return std::nullopt;
      header.height = Be16(b + 1);
      header.width = Be16(b + 3);
      if (header.width == 0 || header.height == 0) return std::nullopt;
      return header;
    }
    if (marker == 0xE1 && length >= 8) {
      unsigned char id[6];
      if (!reader.Read(at + 2, 6, id)) return std::nullopt;
      if (std::memcmp(id, "Exif\0\0", 6) == 0) {
        if (++exif_blocks > 1) return std::nullopt;
        const size_t size = length - 8u;
        if (size > kMaxExif) return std::nullopt;
        std::basic_string<unsigned char> tiff(size, 0);
        if (!reader.Read(at + 8, size, tiff.data())) return std::nullopt;
        const std::optional<int> orientation = Orientation(tiff.data(), size);
        if (!orientation) return std::nullopt;
        header.orientation = *orientation;
      }
    }
    at += length;
  }
}

}  // namespace platform
