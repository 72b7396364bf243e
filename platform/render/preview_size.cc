// Preview sizes from headers, the file's kind told by its first bytes as the
// renderer tells it: videos and camera RAW files by their decoders' own
// geometry (platform/video_render.h, platform/raw_image.h), BMP by its
// header, and the photos of libvips' loaders by one branch per way a
// decoder shrinks on load (the JPEG decoder by a power of two, the WebP
// decoder by any scale, the others not at all), then libvips thumbnail's
// fit. A plain JPEG header is read by its markers, which costs a tenth of
// libvips' header read; any other photo is opened by libvips, as the
// renderer opens it.
#include "platform/render/preview_size.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/formats/bmp_image.h"
#include "platform/formats/jpeg_header.h"
#include "platform/formats/media_kind.h"
#include "platform/formats/raw_image.h"
#include "platform/imaging/image_vips.h"
#include "platform/os/opened_file.h"
#include "platform/render/video_render.h"

namespace platform {
namespace {

// How a photo's decoder shrinks it on load, as the renderer asks it to.
enum class LoadShrink { kNone, kJpeg, kWebp };

LoadShrink ShrinkOf(std::string_view loader) {
  if (loader.starts_with("VipsForeignLoadJpeg")) return LoadShrink::kJpeg;
  if (loader.starts_with("VipsForeignLoadWebp")) return LoadShrink::kWebp;
  return LoadShrink::kNone;
}

// The size the decoder loads a `width` × `height` photo at for the box.
PixelSize LoadedSize(LoadShrink kind, int width, int height, int box_width,
                     int box_height, bool swap) {
  if (swap) std::swap(box_width, box_height);
  const double shrink = ShrinkToBox(width, height, box_width, box_height);
  switch (kind) {
    case LoadShrink::kJpeg: {
      // libvips' JPEG loader rounds a scaled side down.
      const int factor = JpegShrinkOnLoad(shrink);
      return {width / factor, height / factor};
    }
    case LoadShrink::kWebp: {
      // libvips' WebP loader rounds a scaled side to nearest, ties to even.
      const double scale = 1.0 / shrink;
      return {static_cast<int>(std::rint(width * scale)),
              static_cast<int>(std::rint(height * scale))};
    }
    case LoadShrink::kNone:
      break;
  }
  return {width, height};
}

// The largest photo file whose header libvips reads from a copy, as the
// renderer's largest.
constexpr uint64_t kMaxPreviewSizeFileBytes = 512ull << 20;

// Enough of a BMP for its decoder to read the size: the file header and
// the largest info header.
constexpr size_t kBmpHeaderBytes = 14 + 124;

// The preview size of a photo that a decoder of its own reads (camera RAW,
// BMP), open as `fd`; nothing in `*sized` when libvips' loaders read it.
std::optional<PixelSize> SizeByKind(int fd, int box_width, int box_height,
                                    bool* sized) {
  *sized = true;
  const MediaKind kind = SniffMediaKind(ReadFileHead(fd, kMediaSniffBytes));
  switch (kind) {
    case MediaKind::kCameraRaw:
    case MediaKind::kTiff: {
      bool not_raw = false;
      std::optional<PixelSize> size =
          RawPreviewPixelSize(fd, box_width, box_height, &not_raw);
      // A plain TIFF is libvips'.
      if (not_raw && kind == MediaKind::kTiff) break;
      return size;
    }
    case MediaKind::kBmp: {
      // The BMP decoder neither shrinks on load nor turns.
      const auto size = ReadBmpSize(ReadFileHead(fd, kBmpHeaderBytes));
      if (!size) return std::nullopt;
      return FittedPixelSize(size->first, size->second, box_width, box_height,
                             /*swap=*/false);
    }
    case MediaKind::kWebp:
    case MediaKind::kPhoto:
      break;
  }
  *sized = false;
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> PreviewPixelSize(const std::string& path,
                                          int box_width, int box_height) {
  if (box_width < 1 || box_height < 1) return std::nullopt;
  const std::optional<OpenedFile> file = std::move(OpenRegularFile(path).file);
  if (!file || file->size() == 0) return std::nullopt;
  const int fd = file->fd();
  // Videos first, as the renderer checks them.
  if (IsVideoFile(fd)) return VideoPreviewPixelSize(fd, box_width, box_height);
  if (!StartsAsPhoto(ReadFileHead(fd, kMediaSniffBytes))) return std::nullopt;
  bool sized = false;
  if (const std::optional<PixelSize> size =
          SizeByKind(fd, box_width, box_height, &sized);
      sized) {
    return size;
  }
  int width = 0, height = 0;
  bool swap = false;
  LoadShrink shrink = LoadShrink::kNone;
  // A file starting as a JPEG is what libvips hands to its JPEG loader.
  if (const std::optional<JpegHeader> jpeg = ReadJpegHeader(fd)) {
    width = jpeg->width;
    height = jpeg->height;
    swap = jpeg->orientation >= 5;
    shrink = LoadShrink::kJpeg;
  } else {
    if (!EnsureVipsInitialized()) return std::nullopt;
    // libvips reads a copy, as the renderer's does: never a mapping of a
    // file that can shrink.
    std::string error;
    const std::optional<std::string> data =
        ReadWholeFile(*file, kMaxPreviewSizeFileBytes, &error);
    if (!data) return std::nullopt;
    GRef<VipsSource> source(
        vips_source_new_from_memory(data->data(), data->size()));
    if (!source) {
      TakeVipsError("");
      return std::nullopt;
    }
    // The header only: the loader decodes nothing until pixels are asked
    // for.
    std::lock_guard<std::mutex> opening(ImageOpenMutex());
    VipsImageRef header(vips_image_new_from_source(
        source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_ERROR, nullptr));
    if (!header) {
      TakeVipsError("");
      return std::nullopt;
    }
    const char* loader = vips_foreign_find_load_source(source.get());
    width = vips_image_get_width(header.get());
    height = vips_image_get_height(header.get());
    swap = vips_image_get_orientation_swap(header.get()) != 0;
    shrink = ShrinkOf(loader != nullptr ? loader : "");
  }
  const PixelSize loaded =
      LoadedSize(shrink, width, height, box_width, box_height, swap);
  if (loaded.width < 1 || loaded.height < 1) return std::nullopt;
  return FittedPixelSize(loaded.width, loaded.height, box_width, box_height,
                         swap);
}

}  // namespace platform
