// Header reads for the render-ahead's memory estimate, and file identities.
#include "platform/render/render_estimate.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/formats/media_kind.h"
#include "platform/imaging/image_vips.h"
#include "platform/os/files.h"
#include "platform/os/opened_file.h"
#include "platform/render/video_render.h"

namespace platform {
namespace {

// Reads the header of the image `source` holds; 0 when libvips cannot.
uint64_t DecodedBytes(VipsSource* source) {
  if (source == nullptr) return 0;
  std::lock_guard<std::mutex> opening(ImageOpenMutex());
  VipsImageRef header(vips_image_new_from_source(
      source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) {
    TakeVipsError("");
    return 0;
  }
  VipsImage* image = header.get();
  const uint64_t bytes = static_cast<uint64_t>(vips_image_get_width(image)) *
                         static_cast<uint64_t>(vips_image_get_height(image)) *
                         static_cast<uint64_t>(vips_image_get_bands(image)) *
                         vips_format_sizeof(vips_image_get_format(image));
  // An interlaced photo is held whole while it decodes: a progressive JPEG
  // keeps every coefficient (two bytes a sample), an interlaced PNG its
  // whole image besides the rows handed on.
  int interlaced = 0;
  if (vips_image_get_typeof(image, "interlaced") != 0 &&
      vips_image_get_int(image, "interlaced", &interlaced) == 0 && interlaced) {
    return 2 * bytes;
  }
  return bytes;
}

// Enough of a photo file for libvips to read its header in nearly every
// format; a header beyond it leaves the photo at kUnknownRenderBytes.
constexpr size_t kHeaderReadBytes = 1u << 20;

// The decoded size from the header of the photo of `data`, and in `*file`
// the bytes of its file, which the render holds a copy of.
uint64_t HeaderBytes(const DataSource& data, uint64_t* file) {
  *file = 0;
  if (!EnsureVipsInitialized()) return 0;
  if (data.bytes != nullptr) {
    if (data.bytes->empty()) return 0;
    GRef<VipsSource> source(
        vips_source_new_from_memory(data.bytes->data(), data.bytes->size()));
    return DecodedBytes(source.get());
  }
  // As the renderer opens it: a FIFO or a device is never waited on, and
  // libvips reads a copy of the file's first bytes, never a mapping.
  const std::optional<OpenedFile> opened =
      std::move(OpenRegularFile(data.path).file);
  if (!opened || opened->size() == 0 || IsVideoFile(opened->fd())) return 0;
  *file = opened->size();
  const std::string head =
      ReadFileBytes(opened->fd(), 0,
                    static_cast<size_t>(
                        std::min<uint64_t>(opened->size(), kHeaderReadBytes)));
  if (!StartsAsPhoto(std::string_view(head).substr(0, kMediaSniffBytes))) {
    return 0;
  }
  GRef<VipsSource> source(
      vips_source_new_from_memory(head.data(), head.size()));
  return DecodedBytes(source.get());
}

}  // namespace

std::optional<DataIdentity> IdentityOf(const DataSource& data) {
  DataIdentity identity;
  if (data.bytes != nullptr) {
    identity.bytes = data.bytes.get();
    return identity;
  }
  const std::optional<FileStatus> st = StatFile(data.path, true);
  if (!st) return std::nullopt;
  identity.device = static_cast<dev_t>(st->device);
  identity.inode = static_cast<ino_t>(st->inode);
  identity.size = static_cast<off_t>(st->size);
  identity.mtime_ns =
      st->modified.seconds * 1000000000 + st->modified.nanoseconds;
  return identity;
}

uint64_t EstimateRenderBytes(const DataSource& data, int box_width,
                             int box_height) {
  const uint64_t box = static_cast<uint64_t>(std::max(box_width, 1)) *
                       static_cast<uint64_t>(std::max(box_height, 1));
  uint64_t file = 0;
  uint64_t decoded = HeaderBytes(data, &file);
  if (decoded == 0) decoded = kUnknownRenderBytes;
  // Never enlarged: a box larger than the photo holds no more than it. A
  // photo's file is decoded from a copy in memory; a video's is read as it
  // decodes, and its frame counts as kUnknownRenderBytes.
  return decoded + std::min(4 * box, decoded) + file;
}

}  // namespace platform
