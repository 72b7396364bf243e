// Paths of the files of a Photos library's asset, and the checks that keep
// them inside the library.
#include "platform/library/photos_asset_files.h"

#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <optional>

#include "platform/os/files.h"

namespace platform {
namespace {

// An identifier that can be one path component: hexadecimal digits and
// dashes, as the application's UUIDs are.
bool IsPlainUuid(std::string_view uuid) {
  // The bundle paths take the first character as a directory name, so an empty identifier must be
  // refused before that.
  if (uuid.empty() || uuid.size() > 64) return false;
  for (char c : uuid) {
    // isxdigit is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Cuts only the last extension: "a.b.jpg" gives "a.b". A leading dot is not taken for an
// extension, so ".jpg" stays whole and the result is never empty for a non-empty name.
std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool IsSafeFileName(std::string_view name) {
  // A NUL would end the path early at a C call, which would then open something other than the
  // name checked here.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool IsSafeRelativeDirectory(std::string_view directory) {
  if (directory.empty() || directory.front() == '/') return false;
  size_t start = 0;
  while (true) {
    const size_t slash = directory.find('/', start);
    // On the last component `slash` is npos, and substr clamps the huge count to the rest. In
    // "a//b" the second component is empty, as is the last one of "a/", so both are refused.
    if (!IsSafeFileName(directory.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> OriginalPath(PhotosLayout layout,
                                        const std::string& root,
                                        const PhotosAssetLocation& asset) {
  if (!asset.directory || !asset.filename || !IsSafeFileName(*asset.filename)) {
    return std::nullopt;
  }
  const std::string& dir = *asset.directory;
  if (asset.saved_type == kSavedAssetTypeReferenced) {
    // The leading slash is dropped and the rest checked like a relative directory: "/Volumes/X"
    // passes, while "/" and "/a/../b" do not. `root` plays no part in this path.
    if (dir.size() < 2 || dir.front() != '/' ||
        !IsSafeRelativeDirectory(std::string_view(dir).substr(1))) {
      return std::nullopt;
    }
    return dir + "/" + *asset.filename;
  }
  if (!IsSafeRelativeDirectory(dir)) return std::nullopt;
  // A device's directory counts from the root itself, so "DCIM/100APPLE" gives
  // root/DCIM/100APPLE/..., while a bundle's lies under originals/.
  if (layout == PhotosLayout::kDevice) {
    return root + "/" + dir + "/" + *asset.filename;
  }
  return root + "/originals/" + dir + "/" + *asset.filename;
}

// Builds candidates without looking at the disk; PhotosAsset::Data() takes the first that is a
// regular file inside the library, so the order is a preference. A device's render is found by the
// original's directory and name, a bundle's by UUID alone.
std::vector<std::string> RenderPaths(PhotosLayout layout,
                                     const std::string& root,
                                     const PhotosAssetLocation& asset) {
  std::vector<std::string> out;
  const bool video = asset.kind == kAssetKindVideo;
  if (layout == PhotosLayout::kDevice) {
    if (!asset.directory || !asset.filename ||
        !IsSafeRelativeDirectory(*asset.directory) ||
        !IsSafeFileName(*asset.filename)) {
      return out;
    }
    // "DCIM/100APPLE" and "IMG_1.HEIC" give
    // PhotoData/Mutations/DCIM/100APPLE/IMG_1/Adjustments/FullSizeRender.jpg, then the same with
    // "heic".
    const std::string base = root + "/PhotoData/Mutations/" + *asset.directory +
                             "/" + Stem(*asset.filename) +
                             "/Adjustments/FullSizeRender.";
    if (video) {
      out.push_back(base + "mov");
    } else {
      out.push_back(base + "jpg");
      out.push_back(base + "heic");
    }
    return out;
  }
  if (!IsPlainUuid(asset.uuid)) return out;
  // A photo with the UUID "A1B2" gives resources/renders/A/A1B2_1_201_a.jpeg first.
  const std::string base =
      root + "/resources/renders/" + asset.uuid.substr(0, 1) + "/" + asset.uuid;
  if (video) {
    out.push_back(base + "_2_0_a.mov");
  } else {
    out.push_back(base + "_1_201_a.jpeg");
    out.push_back(base + "_1_201_a.heic");
  }
  return out;
}

std::vector<std::string> SharedMediaPaths(PhotosLayout layout,
                                          const std::string& root,
                                          const PhotosAssetLocation& asset) {
  std::vector<std::string> out;
  if (layout != PhotosLayout::kBundle || !asset.directory || !asset.filename ||
      !IsSafeRelativeDirectory(*asset.directory) ||
      !IsSafeFileName(*asset.filename)) {
    return out;
  }
  const std::string rest =
      "/cloudsharing/data/" + *asset.directory + "/" + *asset.filename;
  // Data() takes the first usable path, so the scopes copy wins when both exist.
  out.push_back(root + "/scopes" + rest);
  out.push_back(root + "/resources" + rest);
  return out;
}

std::vector<std::string> DerivativePaths(PhotosLayout layout,
                                         const std::string& root,
                                         const PhotosAssetLocation& asset) {
  std::vector<std::string> out;
  // These names come from the UUID only, so an asset whose directory or filename is missing still
  // gets its derivatives.
  if (layout != PhotosLayout::kBundle || !IsPlainUuid(asset.uuid)) return out;
  const std::string x = asset.uuid.substr(0, 1);
  const std::string dir = root + "/resources/derivatives/" + x + "/";
  out.push_back(dir + asset.uuid + "_1_100_o.jpeg");  // full size (RAW)
  out.push_back(dir + asset.uuid + "_1_105_c.jpeg");  // about 0.8 MP
  out.push_back(dir + asset.uuid + "_1_102_o.jpeg");  // a video's poster
  out.push_back(root + "/resources/derivatives/masters/" + x + "/" +
                asset.uuid + "_4_5005_c.jpeg");  // 360 px short side
  return out;
}

bool IsRegularFile(const std::string& path) {
  // Links are followed, so a link to a regular file passes; no status at all gives false.
  const std::optional<FileStatus> status =
      StatFile(path, /*follow_links=*/true);
  return status && status->regular;
}

bool IsRegularFileInside(const std::string& real_root,
                         const std::string& path) {
  char resolved[PATH_MAX];
  // Resolving first removes links and "..", so the prefix comparison below sees where the file
  // really lies. A path that does not exist fails here.
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  const std::string real(resolved);
  // The character after the prefix must be a slash: with the root "/a/lib", "/a/lib/x" passes but
  // "/a/library/x" does not, nor does the root itself. The root "/" already ends in its slash, so
  // that test is left out for it.
  if (real.size() <= real_root.size() + 1 ||
      real.compare(0, real_root.size(), real_root) != 0 ||
      (real_root != "/" && real[real_root.size()] != '/')) {
    return false;
  }
  // Tests the resolved path, the one just compared with the root, not the path as given.
  return IsRegularFile(real);
}

}  // namespace platform
