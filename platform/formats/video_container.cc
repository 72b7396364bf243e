// Video containers told from their first bytes.
#include "platform/formats/video_container.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

VideoContainer SniffVideoContainer(std::string_view head) {
  if (head.size() < kVideoSniffBytes) return VideoContainer::kNone;
  const std::string_view box = head.substr(4, 4);
  if (box == "ftyp") {
    // The brands of still images: HEIF and AVIF (libheif reads them), and
    // Canon's CR3 raw photos.
    constexpr std::string_view kImageBrands[] = {
        "heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
        "mif1", "mif2", "msf1", "avif", "avis", "avio", "crx "};
    const std::string_view brand = head.substr(8, 4);
    for (std::string_view image_brand : kImageBrands) {
      if (brand == image_brand) return VideoContainer::kNone;
    }
    return VideoContainer::kQuickTime;
  }
  // Older QuickTime files start with one of these atoms, without "ftyp".
  for (std::string_view atom : {"moov", "mdat", "wide", "free", "skip"}) {
    if (box == atom) return VideoContainer::kQuickTime;
  }
  if (head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "AVI ") {
    return VideoContainer::kAvi;
  }
  if (head.substr(0, 4) == "\x1a\x45\xdf\xa3") return VideoContainer::kMatroska;
  return VideoContainer::kNone;
}

VideoContainer SniffVideoFile(int fd) {
  char head[kVideoSniffBytes];
  ssize_t got;
  do {
    got = pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof head)) return VideoContainer::kNone;
  return SniffVideoContainer(std::string_view(head, sizeof head));
}

}  // namespace platform
