// Reading a photo's metadata blocks: from the header libvips has already read,
// or from the bytes of the file through exiv2; and exiv2's set-up.
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/formats/media_kind.h"
#include "platform/formats/photo_metadata.h"
#include "platform/formats/photo_metadata_exiv2.h"

namespace platform {
namespace {

constexpr std::string_view kExifName("Exif\0\0", 6);
constexpr std::string_view kXmpName("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kPhotoshopName("Photoshop 3.0\0", 14);

// The most of a preview read for its metadata.
constexpr off_t kMaxPreviewReadBytes = 64 << 20;
// The most of a photo other than a JPEG read to learn whether it has a
// place.
constexpr size_t kPlaceReadBytes = 256 << 10;

std::string BlobOf(VipsImage* header, const char* name) {
  if (vips_image_get_typeof(header, name) == 0) return "";
  const void* data = nullptr;
  size_t length = 0;
  if (vips_image_get_blob(header, name, &data, &length) != 0 ||
      data == nullptr) {
    vips_error_clear();
    return "";
  }
  return std::string(static_cast<const char*>(data), length);
}

// The TIFF structure of an EXIF block, from wherever its readers leave it:
// after "Exif\0\0" (JPEG, and libvips' other loaders), or bare.
std::string TiffStructure(std::string block) {
  const size_t at = block.find(kExifName);
  if (at != std::string::npos && at < 16) return block.substr(at + 6);
  if (block.starts_with("II*") || block.starts_with("MM")) return block;
  return "";
}

std::string WithoutName(std::string block, std::string_view name) {
  if (block.starts_with(name)) block.erase(0, name.size());
  return block;
}

// The bytes of the JPEG file open as `fd`, of `size` bytes, up to and with
// its first scan's marker: all its metadata segments, which is all exiv2
// reads of it. Nothing when it is no JPEG or its markers end nowhere within
// kMaxPreviewReadBytes.
std::optional<std::string> JpegMetadataHead(int fd, uint64_t size) {
  size = std::min<uint64_t>(size, kMaxPreviewReadBytes);
  // A preview's own segments take a few kilobytes; more is read as needed.
  std::string head = ReadFileHead(fd, std::min<uint64_t>(size, 8 << 10));
  const auto byte = [&head](size_t at) {
    return static_cast<unsigned char>(head[at]);
  };
  if (head.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
    return std::nullopt;
  }
  size_t at = 2;
  for (;;) {
    if (at + 4 > head.size()) {
      if (head.size() >= size) return std::nullopt;
      const size_t had = head.size();
      head =
          ReadFileHead(fd, std::min<uint64_t>(size, std::max(at + 4, had * 2)));
      if (head.size() <= had) return std::nullopt;  // it shrank
      continue;
    }
    if (byte(at) != 0xFF) return std::nullopt;
    const unsigned char marker = byte(at + 1);
    if (marker == 0xDA || marker == 0xD9) return head.substr(0, at + 2);
    if (marker == 0xFF) {  // a fill byte
      ++at;
    } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // a marker without length
    } else {
      at += 2 + (static_cast<size_t>(byte(at + 2)) << 8 | byte(at + 3));
    }
  }
}

// Whether `bytes` may hold a place: the EXIF tag of the GPS directory in
// either byte order, an XMP place property's name, or an IPTC place
// dataset. Only where one of these is found is the metadata parsed.
bool MayHoldPlace(std::string_view bytes) {
  static constexpr std::string_view kSigns[] = {
      std::string_view("\x88\x25", 2), std::string_view("\x25\x88", 2), "GPS",
      "City", "State", "Country", "Location",
      // IPTC's city, sublocation, state, country code and country.
      "\x1c\x02\x5a", "\x1c\x02\x5c", "\x1c\x02\x5f", "\x1c\x02\x64",
      "\x1c\x02\x65"};
  // One pass: only at a byte that starts a sign are the signs compared.
  static const auto kStarts = [] {
    std::array<bool, 256> starts{};
    for (std::string_view sign : kSigns) {
      starts[static_cast<unsigned char>(sign[0])] = true;
    }
    return starts;
  }();
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (!kStarts[static_cast<unsigned char>(bytes[at])]) continue;
    const std::string_view rest = bytes.substr(at);
    for (std::string_view sign : kSigns) {
      if (rest.starts_with(sign)) return true;
    }
  }
  return false;
}

void LockXmp(void* mutex, bool lock) {
  auto* mu = static_cast<std::mutex*>(mutex);
  if (lock) {
    mu->lock();
  } else {
    mu->unlock();
  }
}

}  // namespace

void EnsureExiv2Initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    static auto* const xmp_mutex = new std::mutex();  // never freed
    Exiv2::XmpParser::initialize(LockXmp, xmp_mutex);
  });
}

std::unique_ptr<Exiv2::Image> OpenExiv2Image(std::string_view data) {
  EnsureExiv2Initialized();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(data.data()),
      static_cast<long>(data.size()));
  return std::unique_ptr<Exiv2::Image>(image.release());
}

std::string Exiv2ImageBytes(Exiv2::Image& image) {
  Exiv2::BasicIo& io = image.io();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(buffer.pData_),
                     static_cast<size_t>(buffer.size_));
}

SourceMetadata SourceMetadataOfHeader(VipsImage* header) {
  SourceMetadata found;
  if (header == nullptr) return found;
  found.exif = TiffStructure(BlobOf(header, VIPS_META_EXIF_NAME));
  found.xmp = WithoutName(BlobOf(header, VIPS_META_XMP_NAME), kXmpName);
  found.iptc = WithoutName(BlobOf(header, VIPS_META_IPTC_NAME), kPhotoshopName);
  return found;
}

SourceMetadata SourceMetadataOfBytes(std::string_view data) {
  SourceMetadata found;
  if (data.empty()) return found;
  try {
    std::unique_ptr<Exiv2::Image> image = OpenExiv2Image(data);
    if (image == nullptr) return found;
    image->readMetadata();
    if (!image->exifData().empty()) {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob,
                                image->byteOrder() == Exiv2::bigEndian
                                    ? Exiv2::bigEndian
                                    : Exiv2::littleEndian,
                                image->exifData());
      found.exif.assign(blob.begin(), blob.end());
    }
    found.xmp = image->xmpPacket();
    if (found.xmp.empty() && !image->xmpData().empty()) {
      Exiv2::XmpParser::encode(found.xmp, image->xmpData());
    }
    if (!image->iptcData().empty()) {
      // As the image resources a JPEG would hold them in.
      const Exiv2::DataBuf resources =
          Exiv2::Photoshop::setIptcIrb(nullptr, 0, image->iptcData());
      found.iptc.assign(reinterpret_cast<const char*>(resources.pData_),
                        static_cast<size_t>(resources.size_));
    }
  } catch (...) {
    // Damaged or unknown to exiv2: the photo is exported without it.
    return SourceMetadata();
  }
  return found;
}

std::optional<PreviewMetadataFacts> ReadPreviewMetadataFacts(int fd,
                                                             bool with_date) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return std::nullopt;
  }
  try {
    const std::optional<std::string> data =
        JpegMetadataHead(fd, static_cast<uint64_t>(st.st_size));
    if (!data) return std::nullopt;
    PreviewMetadataFacts facts;
    // Most previews carry no place: then exiv2 is asked only for the date.
    if (!with_date && !MayHoldPlace(*data)) return facts;
    std::unique_ptr<Exiv2::Image> image = OpenExiv2Image(*data);
    if (image == nullptr) return std::nullopt;
    image->readMetadata();
    for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
      const std::string key = datum.key();
      if (key == "Xmp.xmp.MetadataDate") facts.metadata_date = datum.toString();
      facts.place = facts.place || IsPlaceXmpKey(key);
    }
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      if (datum.groupName() == "GPSInfo") {
        facts.place = true;
        break;
      }
    }
    return facts;
  } catch (...) {
    return std::nullopt;
  }
}

bool PreviewWouldCarryPlace(int fd, const AssetMetadata& library) {
  if (PreviewWouldCarryPlace(SourceMetadata(), library)) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return false;
  }
  // A JPEG's metadata segments, else the first bytes, where the metadata of
  // the other kinds begins.
  std::optional<std::string> head =
      JpegMetadataHead(fd, static_cast<uint64_t>(st.st_size));
  if (!head) head = ReadFileHead(fd, kPlaceReadBytes);
  return MayHoldPlace(*head) &&
         PreviewWouldCarryPlace(SourceMetadataOfBytes(*head), library);
}

std::optional<std::string> ReadPreviewMetadataDate(int fd) {
  std::optional<PreviewMetadataFacts> facts = ReadPreviewMetadataFacts(fd);
  if (!facts) return std::nullopt;
  return std::move(facts->metadata_date);
}

}  // namespace platform
