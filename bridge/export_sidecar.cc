// The XMP sidecar beside an exported original: the library's metadata of the
// asset, or the sidecar that already lies beside the library's file.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/formats/media_kind.h"
#include "platform/formats/photo_metadata.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"

namespace bridge {
namespace {

// The sidecar beside the library's file `stored`: "IMG_0001.JPG.xmp", else
// "IMG_0001.xmp" (either extension in either case); nothing when there is
// none that is a regular file.
std::optional<std::string> SidecarBeside(const std::string& stored) {
  if (stored.empty()) return std::nullopt;
  const std::string stem = platform::DeletingPathExtension(stored);
  for (const std::string& candidate :
       {stored + ".xmp", stored + ".XMP", stem + ".xmp", stem + ".XMP"}) {
    if (candidate == stored) continue;
    const std::optional<platform::FileStatus> status =
        platform::StatFile(candidate, /*follow_links=*/true);
    if (status && status->regular) return candidate;
  }
  return std::nullopt;
}

// Whether the regular file at `path` holds exactly `data`.
bool HoldsExactly(const std::string& path, const std::string& data) {
  const std::optional<platform::FileStatus> status =
      platform::StatFile(path, /*follow_links=*/false);
  if (!status || !status->regular || status->size != data.size()) {
    return false;
  }
  const int fd = open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = platform::ReadFileHead(fd, data.size() + 1) == data;
  close(fd);
  return same;
}

}  // namespace

base::Status export_original_sidecar(const platform::Asset& asset,
                                     const platform::AssetResource& resource,
                                     const std::string& path, int flags) {
  if ((flags & PHOTOS_EXPORT_SIDECAR) == 0) return base::Status();
  const std::string target = path + ".xmp";
  if (const std::optional<std::string> sidecar =
          platform::LibraryXmpSidecar(asset.Metadata())) {
    if ((flags & PHOTOS_EXPORT_UPDATE) != 0 && HoldsExactly(target, *sidecar)) {
      return base::Status();
    }
    return platform::WriteDataAtomically(*sidecar, target);
  }
  const platform::DataSource data = resource.Data();
  if (data.bytes != nullptr) return base::Status();
  const std::optional<std::string> beside = SidecarBeside(data.path);
  if (!beside) return base::Status();
  if ((flags & PHOTOS_EXPORT_UPDATE) != 0) {
    const std::optional<platform::FileStatus> source =
        platform::StatFile(*beside, /*follow_links=*/true);
    if (source && is_current_original(target, *source)) return base::Status();
  }
  return platform::CopyFile(*beside, target, platform::CopyTarget::kReplace);
}

}  // namespace bridge
