// A small EXIF reader: finds the TIFF block of a JPEG (APP1), TIFF, PNG
// (eXIf), WebP (EXIF) or HEIF/AVIF (Exif item) file with a few positioned
// reads and takes the two date fields out of IFD0 and the Exif IFD. Camera
// RAW files that hold no TIFF block (CR3, RAF) are read by LibRaw.
#include "platform/formats/exif_date.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/formats/date_text.h"
#include "platform/formats/media_kind.h"
#include "platform/formats/raw_image.h"
#include "platform/formats/video_container.h"
#include "platform/formats/video_date.h"
#include "platform/os/opened_file.h"

namespace platform {
namespace {

constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kMaxIfdEntries = 1024;

class File {
 public:
  // Only a regular file is read: opening a FIFO must not wait for a writer.
  explicit File(const std::string& path)
      : file_(std::move(OpenRegularFile(path).file)) {}

  bool ok() const { return file_.has_value(); }
  int fd() const { return file_->fd(); }

  // Reads up to `n` bytes from the start; the number read.
  size_t ReadSome(void* out, size_t n) const {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd(), static_cast<char*>(out) + done, n - done,
                                static_cast<off_t>(done));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  // Reads exactly `n` bytes at `offset`.
  bool ReadAt(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = pread(fd(), p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  std::optional<OpenedFile> file_;
};

// 42, and the variants of Olympus (ORF) and Panasonic (RW2) raw files.
bool IsTiffMagic(uint16_t magic) {
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55;
}

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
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
      if (original) return original;
    }
    if (date_time) return ParseExifDateTime(*date_time);
    return std::nullopt;
  }

 private:
  bool Read(uint64_t offset, void* out, size_t n) const {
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
    std::string entries(n * 12, '\0');
    if (!Read(uint64_t(offset) + 2, entries.data(), entries.size())) return;
    for (size_t i = 0; i < n; ++i) {
      const auto* e = reinterpret_cast<const unsigned char*>(&entries[i * 12]);
      visit(U16(e), U16(e + 2), U32(e + 4), e + 8);
    }
  }

  // An ASCII field of `count` bytes, stored in place (up to four bytes) or at
  // the offset held in `value`.
  std::optional<std::string> Ascii(uint32_t count, const unsigned char* value) {
    if (count == 0 || count > 64) return std::nullopt;
    std::string text(count, '\0');
    if (count <= 4) {
      std::memcpy(text.data(), value, count);
    } else if (!Read(U32(value), text.data(), count)) {
      return std::nullopt;
    }
    text.resize(std::strlen(text.c_str()));
    return text;
  }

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
    if (marker == 0xD8 || marker == 0x01 ||
        (marker >= 0xD0 && marker <= 0xD7)) {
      offset += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    uint16_t len = Be16(m + 2);
    if (len < 2) return std::nullopt;
    if (marker == 0xE1 && len >= 8) {
      unsigned char id[6];
      if (file.ReadAt(offset + 4, id, 6) &&
          std::memcmp(id, "Exif\0\0", 6) == 0) {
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
    offset += 8u + uint64_t(len) + (len & 1u);
  }
  return std::nullopt;
}

// HEIF and AVIF: the item of type "Exif" listed in the "meta" box, located
// by "iloc" (file offsets only); its data starts with the offset of the
// TIFF header.
class HeifMeta {
 public:
  explicit HeifMeta(std::string box) : b_(std::move(box)) {}

  // The file offset and length of the Exif item.
  std::optional<std::pair<uint64_t, uint64_t>> ExifExtent() const {
    std::optional<uint32_t> item;
    size_t iloc = 0, iloc_end = 0;
    // Children of the meta box start after its version and flags.
    for (size_t at = 4; at + 8 <= b_.size();) {
      uint64_t size = Be32(U(at));
      if (size < 8 || size > b_.size() - at) return std::nullopt;
      std::string_view type(&b_[at + 4], 4);
      if (type == "iinf") item = ExifItem(at + 8, at + size);
      if (type == "iloc") {
        iloc = at + 8;
        iloc_end = at + size;
      }
      at += size;
    }
    if (!item || iloc == 0) return std::nullopt;
    return Locate(*item, iloc, iloc_end);
  }

 private:
  const unsigned char* U(size_t at) const {
    return reinterpret_cast<const unsigned char*>(&b_[at]);
  }
  // A big-endian number of `n` bytes (0, 4 or 8) at `at`, or nothing.
  std::optional<uint64_t> Num(size_t at, size_t n, size_t end) const {
    if (at + n > end) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | U(at)[i];
    return v;
  }

  std::optional<uint32_t> ExifItem(size_t at, size_t end) const {
    if (at + 4 > end) return std::nullopt;
    int version = U(at)[0];
    size_t count_size = version == 0 ? 2 : 4;
    auto count = Num(at + 4, count_size, end);
    if (!count) return std::nullopt;
    at += 4 + count_size;
    for (uint64_t i = 0; i < *count && at + 8 <= end; ++i) {
      uint64_t size = Be32(U(at));
      if (size < 8 || size > end - at) return std::nullopt;
      if (std::string_view(&b_[at + 4], 4) == "infe" && at + 12 <= end) {
        int v = U(at + 8)[0];
        size_t id_size = v == 3 ? 4 : 2;
        size_t p = at + 12;
        auto id = Num(p, id_size, at + size);
        if (v >= 2 && id && p + id_size + 6 <= at + size &&
            std::string_view(&b_[p + id_size + 2], 4) == "Exif") {
          return static_cast<uint32_t>(*id);
        }
      }
      at += size;
    }
    return std::nullopt;
  }

  std::optional<std::pair<uint64_t, uint64_t>> Locate(uint32_t item, size_t at,
                                                      size_t end) const {
    if (at + 6 > end) return std::nullopt;
    int version = U(at)[0];
    size_t offset_size = U(at + 4)[0] >> 4, length_size = U(at + 4)[0] & 15;
    size_t base_size = U(at + 5)[0] >> 4;
    size_t index_size = version >= 1 ? (U(at + 5)[0] & 15) : 0;
    size_t id_size = version == 2 ? 4 : 2;
    auto count = Num(at + 6, id_size, end);
    if (!count) return std::nullopt;
    size_t p = at + 6 + id_size;
    for (uint64_t i = 0; i < *count; ++i) {
      auto id = Num(p, id_size, end);
      p += id_size;
      uint64_t method = 0;
      if (version >= 1) {
        auto m = Num(p, 2, end);
        if (!m) return std::nullopt;
        method = *m & 15;
        p += 2;
      }
      p += 2;  // data reference index
      auto base = Num(p, base_size, end);
      p += base_size;
      auto extents = Num(p, 2, end);
      p += 2;
      if (!id || !base || !extents) return std::nullopt;
      for (uint64_t e = 0; e < *extents; ++e) {
        p += index_size;
        auto offset = Num(p, offset_size, end);
        auto length = Num(p + offset_size, length_size, end);
        p += offset_size + length_size;
        if (!offset || !length) return std::nullopt;
        if (*id == item && e == 0) {
          if (method != 0) return std::nullopt;
          return std::make_pair(*base + *offset, *length);
        }
      }
    }
    return std::nullopt;
  }

  std::string b_;
};

std::optional<Date> FromHeif(const File& file) {
  constexpr uint64_t kMaxMeta = 1 << 20;
  uint64_t offset = 0;
  for (int box = 0; box < 64; ++box) {
    unsigned char h[16];
    if (!file.ReadAt(offset, h, 8)) return std::nullopt;
    uint64_t size = Be32(h), header = 8;
    if (size == 1) {
      if (!file.ReadAt(offset + 8, h + 8, 8)) return std::nullopt;
      size = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
      header = 16;
    }
    if (size < header) return std::nullopt;
    if (std::memcmp(h + 4, "meta", 4) == 0) {
      if (size - header > kMaxMeta) return std::nullopt;
      std::string body(size - header, '\0');
      if (!file.ReadAt(offset + header, body.data(), body.size())) {
        return std::nullopt;
      }
      auto extent = HeifMeta(std::move(body)).ExifExtent();
      if (!extent || extent->second < 4) return std::nullopt;
      unsigned char skip[4];
      if (!file.ReadAt(extent->first, skip, 4)) return std::nullopt;
      uint64_t tiff = 4 + uint64_t(Be32(skip));
      if (tiff >= extent->second) return std::nullopt;
      return TiffBlock(file, extent->first + tiff, extent->second - tiff)
          .CreationDate();
    }
    offset += size;
  }
  return std::nullopt;
}

// The EXIF date of a JPEG, TIFF-based, PNG, HEIF/AVIF or WebP file.
std::optional<Date> FromHeader(const File& file) {
  unsigned char magic[12];
  if (!file.ReadAt(0, magic, 4)) return std::nullopt;
  if (magic[0] == 0xFF && magic[1] == 0xD8) return FromJpeg(file);
  if ((magic[0] == 'I' && magic[1] == 'I' &&
       IsTiffMagic(uint16_t(magic[3] << 8 | magic[2]))) ||
      (magic[0] == 'M' && magic[1] == 'M' && Be16(magic + 2) == 42)) {
    return TiffBlock(file, 0, UINT64_MAX).CreationDate();
  }
  if (!file.ReadAt(0, magic, 12)) return std::nullopt;
  if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return FromPng(file);
  if (std::memcmp(magic + 4, "ftyp", 4) == 0) return FromHeif(file);
  if (std::memcmp(magic, "RIFF", 4) == 0 &&
      std::memcmp(magic + 8, "WEBP", 4) == 0) {
    return FromWebp(file);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Date> ReadExifDate(const std::string& path) {
  File file(path);
  if (!file.ok()) return std::nullopt;
  char head[kMediaSniffBytes];
  const size_t got = file.ReadSome(head, sizeof head);
  // Videos keep their date in the container's tags, not in EXIF.
  if (SniffVideoContainer(std::string_view(head, got)) !=
      VideoContainer::kNone) {
    return ReadVideoCreationDate(path);
  }
  switch (SniffMediaKind(std::string_view(head, got))) {
    case MediaKind::kCameraRaw:
      // ORF and RW2 hold EXIF in TIFF form; LibRaw finds CR3's and RAF's.
      if (std::optional<Date> date = FromHeader(file)) return date;
      return ReadRawTimestamp(file.fd());
    case MediaKind::kBmp:
      return std::nullopt;
    case MediaKind::kTiff:
    case MediaKind::kWebp:
    case MediaKind::kPhoto:
      return FromHeader(file);
  }
  return std::nullopt;
}

}  // namespace platform
