// What a photo says about itself (EXIF, XMP, IPTC) and what its library
// holds about it, carried into its preview and into an XMP sidecar beside
// its original, over libexiv2. Nothing here throws or prints: a photo whose
// metadata cannot be read or written is exported without it.
#ifndef LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_H_
#define LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/model/library.h"

struct _VipsImage;
typedef struct _VipsImage VipsImage;

namespace platform {

// The metadata blocks of a photo's file as found there, read once beside the
// decode; each may be empty.
struct SourceMetadata {
  // The EXIF block: a TIFF structure ("II*\0" or "MM\0*" first).
  std::string exif;
  // The XMP packet.
  std::string xmp;
  // Photoshop image resources that may hold an IPTC-IIM record (a JPEG's
  // APP13 after its "Photoshop 3.0" name).
  std::string iptc;
  // A video's creation date, from its container.
  std::optional<Date> video_created;

  bool empty() const {
    return exif.empty() && xmp.empty() && iptc.empty() && !video_created;
  }
};

// The blocks libvips read from a file's header ("exif-data", "xmp-data",
// "iptc-data").
SourceMetadata SourceMetadataOfHeader(VipsImage* header);

// The blocks exiv2 finds in the bytes of a file (a camera RAW, a WebP, or
// the first bytes of one); none when it knows no such file.
SourceMetadata SourceMetadataOfBytes(std::string_view data);

// Whether the library holds anything about the asset.
bool HoldsMetadata(const AssetMetadata& library);

// Values longer than this (a description, a comment, an unknown tag's
// data) are left out of a preview: a JPEG's metadata segment holds 64 KB.
inline constexpr size_t kMaxPreviewValueBytes = 4096;

// `jpeg` (a stripped encoding of upright sRGB pixels) with metadata: from the
// source, the date taken with its offset, camera make and model, lens,
// exposure settings, artist, copyright and description (EXIF, and the XMP
// and IPTC of the file as XMP); from the library (which wins), the title,
// caption, keywords, favourite (as a rating of 5), people, date taken and
// place, and its modification date as xmp:MetadataDate. Orientation is
// written upright, the colour space as sRGB and the pixel size as encoded.
// Maker notes, embedded thumbnails and previews, values over
// kMaxPreviewValueBytes and anything not named above are dropped; so is the
// place (GPS, and the XMP and IPTC place names) unless `keep_location`.
// `jpeg` as it is when exiv2 cannot write it.
std::string WithPreviewMetadata(const std::string& jpeg,
                                const SourceMetadata* source,
                                const AssetMetadata& library,
                                bool keep_location);

// An XMP sidecar (a UTF-8 XML document) holding the library's metadata,
// place included; nothing when the library holds none beyond its
// modification date, or exiv2 cannot write it.
std::optional<std::string> LibraryXmpSidecar(const AssetMetadata& library);

// The library's modification date as a preview carries it (xmp:MetadataDate,
// UTC with microseconds); nothing when the library gives none.
std::optional<std::string> MetadataDateText(const AssetMetadata& library);

// What an update checks in a preview already written: the library's
// modification date it was made with, and whether it carries a place (EXIF
// GPS, or an XMP place name or coordinate).
struct PreviewMetadataFacts {
  std::optional<std::string> metadata_date;  // xmp:MetadataDate
  bool place = false;
};

// The facts of the JPEG file open as `fd`, read from its start: its
// metadata segments alone, never its scan; the date only `with_date`.
// Nothing when it cannot be read.
std::optional<PreviewMetadataFacts> ReadPreviewMetadataFacts(
    int fd, bool with_date = true);

// The xmp:MetadataDate of the JPEG file open as `fd` (read from its start);
// nothing when it has none or cannot be read.
std::optional<std::string> ReadPreviewMetadataDate(int fd);

// Whether a preview made with the place kept carries one: the photo's own
// GPS or place names as `source` holds them, or the library's place.
bool PreviewWouldCarryPlace(const SourceMetadata& source,
                            const AssetMetadata& library);

// The same of the photo file open as `fd`, as far as its metadata segments
// (a JPEG) or its first 256 KiB (the other kinds) hold its own.
bool PreviewWouldCarryPlace(int fd, const AssetMetadata& library);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_PHOTO_METADATA_H_
