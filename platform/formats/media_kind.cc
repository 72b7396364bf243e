// Media kinds from magic numbers.
#include "platform/formats/media_kind.h"

#include "platform/os/opened_file.h"

namespace platform {

MediaKind SniffMediaKind(std::string_view head) {
  const auto starts = [&](std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() &&
           head.substr(at, magic.size()) == magic;
  };
  if (starts("FUJIFILMCCD-RAW")) return MediaKind::kCameraRaw;
  // Canon's CR3 is an ISO media file of brand "crx ".
  if (starts("ftypcrx ", 4)) return MediaKind::kCameraRaw;
  // Olympus and Panasonic mark their TIFF-like files with magics of their
  // own, which no TIFF reader accepts.
  if (starts("IIRO") || starts("IIRS") || starts("MMOR") ||
      starts(std::string_view("IIU\0", 4))) {
    return MediaKind::kCameraRaw;
  }
  if (starts(std::string_view("II*\0", 4)) ||
      starts(std::string_view("MM\0*", 4))) {
    return MediaKind::kTiff;
  }
  if (starts("BM")) return MediaKind::kBmp;
  if (starts("RIFF") && starts("WEBP", 8)) return MediaKind::kWebp;
  return MediaKind::kPhoto;
}

bool StartsAsPhoto(std::string_view head) {
  if (SniffMediaKind(head) != MediaKind::kPhoto) return true;
  const auto starts = [&](std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() &&
           head.substr(at, magic.size()) == magic;
  };
  return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") ||
         starts("GIF87a") || starts("GIF89a") || starts("ftyp", 4) ||
         starts("\xFF\x0A") ||
         starts(std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

std::string ReadFileHead(int fd, size_t n) { return ReadFileBytes(fd, 0, n); }

}  // namespace platform
