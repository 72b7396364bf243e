// Media kinds from magic numbers.
#include "platform/formats/media_kind.h"

#include <unistd.h>

#include <cerrno>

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

std::string ReadFileHead(int fd, size_t n) {
  std::string head(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, head.data() + done, n - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  head.resize(done);
  return head;
}

}  // namespace platform
