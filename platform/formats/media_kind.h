// The kind of media a file holds, told from its first bytes: which decoder
// renders it and where its creation date is read.
#ifndef LUMAROLL_PLATFORM_FORMATS_MEDIA_KIND_H_
#define LUMAROLL_PLATFORM_FORMATS_MEDIA_KIND_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class MediaKind {
  kPhoto,      // a format libvips loads (JPEG, PNG, WebP, HEIF, GIF, JPEG XL)
  kCameraRaw,  // a camera's RAW file that is no TIFF (CR3, RAF, ORF, RW2)
  kTiff,       // TIFF structure: a camera's RAW (DNG, CR2, NEF...) or a photo
  kBmp,
  kWebp,  // libvips' WebP loader, driven on the calling thread
};

// How many leading bytes SniffMediaKind looks at.
inline constexpr size_t kMediaSniffBytes = 16;

// The kind of the media whose first bytes are `head` (kMediaSniffBytes, or
// the whole of a shorter file). Anything unknown is a photo, for libvips to
// accept or refuse.
MediaKind SniffMediaKind(std::string_view head);

// Whether `head` (kMediaSniffBytes, or the whole of a shorter file) starts
// as a photo of a format read here: JPEG, PNG, GIF, TIFF or a camera RAW,
// WebP, BMP, ISO media (HEIF, AVIF) or JPEG XL. Anything else is refused
// before a decoder reads or maps the file.
bool StartsAsPhoto(std::string_view head);

// The first `n` bytes of the file open as `fd` (read at offset 0, the
// descriptor's position untouched), or all of a shorter file.
std::string ReadFileHead(int fd, size_t n);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_FORMATS_MEDIA_KIND_H_
