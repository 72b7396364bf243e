// Media kinds from magic numbers.
#include "platform/media_kind.h"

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

}  // namespace platform
