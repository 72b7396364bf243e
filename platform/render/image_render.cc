// Photo rendering over libvips: the photo is loaded shrunk where its format
// allows (a 24-megapixel JPEG is decoded at half size), then thumbnail
// scales, turns upright and converts the colours.
//
// The load and the scaling are two steps so that a decode failure is seen
// for certain: libvips 8.14's thumbnail pipeline can lose a loader's error
// in its internal caches and hand back a damaged, partly grey image. Every
// region the loader delivers therefore passes through a watch that records
// a failure, and a recorded failure fails the render.
#include "platform/render/image_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/formats/bmp_image.h"
#include "platform/formats/media_kind.h"
#include "platform/formats/photo_metadata.h"
#include "platform/formats/raw_image.h"
#include "platform/formats/video_date.h"
#include "platform/formats/webp_image.h"
#include "platform/imaging/image_vips.h"
#include "platform/os/opened_file.h"
#include "platform/render/decoded_render.h"
#include "platform/render/video_render.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

// Set while a render must give pixels: the second render of a photo whose
// first one holds only its JPEG encoding.
thread_local bool pixels_wanted = false;

RenderedImage Fail(std::string error) {
  return RenderedImage{nullptr, std::move(error)};
}

// `rendered` with the metadata of the file it was rendered from.
RenderedImage WithMetadata(RenderedImage rendered, SourceMetadata metadata) {
  if (rendered.image == nullptr || metadata.empty()) return rendered;
  rendered.image = std::make_shared<const Image>(
      rendered.image->Representations(), rendered.image->SourceModified(),
      std::make_shared<const SourceMetadata>(std::move(metadata)));
  return rendered;
}

// The bytes at the start of a camera RAW that its metadata is read from: its
// EXIF lies near its start, and what lies beyond is left out, not guessed at.
constexpr size_t kRawMetadataBytes = 8 << 20;

// -- The watch on the loader's output.

// libvips hands the watch to its worker threads and back under GLib locks
// that ThreadSanitizer cannot see; the hand-overs are declared to it.
#if defined(__SANITIZE_THREAD__)
void HandOver(void* watch) { __tsan_release(watch); }
void TakeOver(void* watch) { __tsan_acquire(watch); }
#else
void HandOver(void*) {}
void TakeOver(void*) {}
#endif

struct LoadWatch {
  LoadWatch() { HandOver(this); }
  ~LoadWatch() { TakeOver(this); }
  std::atomic<bool> failed{false};
};

int WatchGenerate(VipsRegion* out, void* sequence, void* /*in*/, void* watch,
                  gboolean* /*stop*/) {
  TakeOver(watch);
  VipsRegion* in = static_cast<VipsRegion*>(sequence);
  int result = vips_region_prepare(in, &out->valid);
  if (result != 0) {
    static_cast<LoadWatch*>(watch)->failed = true;
  } else {
    result = vips_region_region(out, in, &out->valid, out->valid.left,
                                out->valid.top);
  }
  HandOver(watch);
  return result;
}

// `in` unchanged, but every failure to produce its pixels recorded in
// `*watch`, which must outlive the image returned.
VipsImageRef Watched(VipsImage* in, LoadWatch* watch) {
  VipsImageRef out(vips_image_new());
  if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, in,
                           nullptr) != 0 ||
      vips_image_generate(out.get(), vips_start_one, WatchGenerate,
                          vips_stop_one, in, watch) != 0) {
    return VipsImageRef();
  }
  // The generated image reads `in`, so it keeps it alive.
  g_object_ref(in);
  vips_object_local(out.get(), in);
  return out;
}

// -- Shrink-on-load.

bool IsJpegLoader(VipsSource* source) {
  const char* found = FindImageLoader(source);
  return found != nullptr &&
         std::string_view(found).starts_with("VipsForeignLoadJpeg");
}

VipsImageRef LoadShrunk(VipsSource* source, VipsImage* header, int box_width,
                        int box_height) {
  const double shrink = ShrinkToBox(header, box_width, box_height);
  std::lock_guard<std::mutex> opening(ImageOpenMutex());
  const char* found = vips_foreign_find_load_source(source);
  const std::string_view loader = found != nullptr ? found : "";
  VipsImage* raw = nullptr;
  if (loader.starts_with("VipsForeignLoadJpeg")) {
    // libjpeg only warns of missing data (a file cut short with its end
    // marker put back, a header claiming more rows than the scans hold)
    // and fills it with grey: any warning fails the photo.
    raw = vips_image_new_from_source(
        source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_WARNING, "shrink", JpegShrinkOnLoad(shrink), nullptr);
  } else if (loader.starts_with("VipsForeignLoadWebp")) {
    raw = vips_image_new_from_source(
        source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_ERROR, "scale", 1.0 / shrink, nullptr);
  } else {
    raw =
        vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  }
  return VipsImageRef(raw);
}

// Renders the image of `source`; `path`, when given, is the file it reads,
// which can be rendered again.
RenderedImage Render(VipsSource* source, int box_width, int box_height,
                     const std::string* path = nullptr) {
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  // A tile that failed anywhere in the process during this render may be
  // one of this photo's, painted black by libvips' cache with no error
  // returned. Renders in this program run one at a time; when two do run at
  // once, a damaged photo may fail the other one too, never the reverse.
  const uint64_t failed_tiles = FailedTileCount();
  std::string error;
  // The header first: an image too large once shrunk on load is refused
  // before a decoder allocates.
  VipsImageRef header = OpenImageHeader(source, &error);
  if (!header) return Fail(error);
  const int load_shrink =
      IsJpegLoader(source)
          ? JpegShrinkOnLoad(ShrinkToBox(header.get(), box_width, box_height))
          : 1;
  if (!CheckDecodedSize(source, header.get(), load_shrink, &error)) {
    return Fail(error);
  }
  const bool has_profile =
      vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0;
  VipsImageRef loaded = LoadShrunk(source, header.get(), box_width, box_height);
  // The file's metadata as libvips read it with the header: never read
  // again.
  SourceMetadata metadata = SourceMetadataOfHeader(header.get());
  header = VipsImageRef();
  if (!loaded) return Fail(TakeVipsError("cannot read the image"));
  auto watch = std::make_unique<LoadWatch>();
  VipsImageRef watched = Watched(loaded.get(), watch.get());
  if (!watched) return Fail(TakeVipsError("cannot read the image"));
  loaded = VipsImageRef();

  VipsImage* raw = nullptr;
  // A photo with a colour profile is converted to sRGB; one without is
  // taken as sRGB already and left as it is.
  const int failed =
      has_profile
          ? vips_thumbnail_image(watched.get(), &raw, box_width, "height",
                                 box_height, "size", VIPS_SIZE_DOWN,
                                 "export_profile", "srgb", nullptr)
          : vips_thumbnail_image(watched.get(), &raw, box_width, "height",
                                 box_height, "size", VIPS_SIZE_DOWN, nullptr);
  if (failed != 0) return Fail(TakeVipsError("cannot render the image"));
  VipsImageRef thumbnail(raw);
  VipsImageRef converted = ToSRGB8(thumbnail.get(), &error);
  if (!converted) return Fail(error);
  // Decode now, while the failure can still be reported. Once the quality
  // of the previews is known (the last JPEG encoding's), a photo from a
  // file is encoded straight from the pipeline: decoding, resizing and
  // encoding then run together and the pixels are never copied out; the
  // render holds the JPEG alone, and pixels asked for later come from a
  // second render of the file. Otherwise the pixels go into memory and no
  // longer need the source.
  const std::optional<double> recent = RecentJPEGFactor();
  const bool encode = path != nullptr && !pixels_wanted && recent;
  const double factor = recent.value_or(0);
  std::optional<std::string> jpeg;
  VipsImageRef pixels;
  if (encode) {
    jpeg = JPEGEncoding(converted.get(), factor);
  } else {
    pixels = VipsImageRef(vips_image_copy_memory(converted.get()));
  }
  TakeOver(watch.get());
  const bool decoded = encode ? jpeg.has_value() : static_cast<bool>(pixels);
  if (!decoded || watch->failed || FailedTileCount() != failed_tiles) {
    return Fail(TakeVipsError("damaged or truncated image"));
  }
  std::shared_ptr<const BitmapImageRep> bitmap;
  if (jpeg) {
    BitmapImageRep::PixelMaker make_pixels = [file = *path, box_width,
                                              box_height]() -> VipsImage* {
      pixels_wanted = true;
      RenderedImage again = RenderImageFile(file, box_width, box_height);
      pixels_wanted = false;
      const auto* rep =
          again.image == nullptr || again.image->Representations().empty()
              ? nullptr
              : dynamic_cast<const BitmapImageRep*>(
                    again.image->Representations()[0].get());
      VipsImage* image = rep != nullptr ? rep->vips_image() : nullptr;
      if (image != nullptr) g_object_ref(image);
      return image;
    };
    bitmap = std::make_shared<const BitmapImageRep>(
        converted.get(), EncodedJPEG{factor, std::move(*jpeg)},
        std::move(make_pixels));
  } else {
    bitmap = std::make_shared<const BitmapImageRep>(pixels.get());
  }
  return WithMetadata(RenderedImage{std::make_shared<const Image>(
                                        std::vector<Image::RepPtr>{bitmap}),
                                    ""},
                      std::move(metadata));
}

// -- Kinds that other decoders than libvips' loaders read.

// The photo `data` rendered by the decoder of its kind; nothing for a photo
// that libvips' loaders read, plain TIFFs included.
std::optional<RenderedImage> RenderByKind(std::string_view data, int box_width,
                                          int box_height) {
  const MediaKind kind = SniffMediaKind(data.substr(0, kMediaSniffBytes));
  switch (kind) {
    case MediaKind::kCameraRaw:
    case MediaKind::kTiff: {
      const RawPixels raw = DecodeRawData(data, box_width, box_height);
      if (raw.not_raw && kind == MediaKind::kTiff) return std::nullopt;
      if (!raw.pixels) return Fail(raw.error);
      return WithMetadata(
          RenderDecoded(raw.pixels.get(), raw.fit_width, raw.fit_height),
          SourceMetadataOfBytes(data.substr(0, kRawMetadataBytes)));
    }
    case MediaKind::kBmp:
    case MediaKind::kWebp: {
      std::string error;
      const VipsImageRef pixels =
          kind == MediaKind::kBmp
              ? DecodeBmp(data, &error)
              : DecodeWebp(data, box_width, box_height, &error);
      if (!pixels) return Fail(error);
      return WithMetadata(RenderDecoded(pixels.get(), box_width, box_height),
                          kind == MediaKind::kWebp ? SourceMetadataOfBytes(data)
                                                   : SourceMetadata());
    }
    case MediaKind::kPhoto:
      break;
  }
  return std::nullopt;
}

// The photo `data` rendered; `path`, when given, is the file it was read
// from, which can be rendered again.
RenderedImage RenderPhoto(std::string_view data, int box_width, int box_height,
                          const std::string* path) {
  if (std::optional<RenderedImage> rendered =
          RenderByKind(data, box_width, box_height)) {
    return *rendered;
  }
  GRef<VipsSource> source(
      vips_source_new_from_memory(data.data(), data.size()));
  if (!source) return Fail(TakeVipsError("cannot read the data"));
  return Render(source.get(), box_width, box_height, path);
}

// The largest photo file read: its bytes are copied into memory whole
// before any decoder sees them.
constexpr uint64_t kMaxPhotoFileBytes = 512ull << 20;

}  // namespace

RenderedImage RenderImageFile(const std::string& path, int box_width,
                              int box_height) {
  if (!EnsureVipsInitialized()) return Fail("image decoder unavailable");
  OpenedFileResult opened = OpenRegularFile(path);
  if (!opened.file) return Fail(opened.error);
  const OpenedFile& file = *opened.file;
  // libvips aborts the process on an empty file source.
  if (file.size() == 0) return Fail("empty file");
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  RenderedImage rendered;
  if (IsVideoFile(file.fd())) {
    // A video's poster frame, decoded by FFmpeg through this descriptor
    // with positioned reads.
    rendered = RenderVideoFile(file.fd(), box_width, box_height);
    SourceMetadata metadata;
    metadata.video_created = ReadVideoCreationDate(path);
    rendered = WithMetadata(std::move(rendered), std::move(metadata));
  } else {
    // Decoders read a copy of the file taken through this descriptor, never
    // the file itself: a mapped file that another process cuts short raises
    // SIGBUS, and libvips' and libheif's readers assert on a file that
    // shrinks under them. What is no photo by its first bytes is refused
    // before it is read.
    if (!StartsAsPhoto(ReadFileBytes(file.fd(), 0, kMediaSniffBytes))) {
      return Fail("not a supported image");
    }
    std::string error;
    const std::optional<std::string> data =
        ReadWholeFile(file, kMaxPhotoFileBytes, &error);
    if (!data) return Fail(error);
    rendered = RenderPhoto(*data, box_width, box_height, &path);
  }
  if (rendered.image != nullptr) {
    // The time of the file the pixels came from, whatever is at the path
    // by now.
    const struct stat& st = file.status();
    rendered.image = std::make_shared<const Image>(
        rendered.image->Representations(),
        FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec)},
        rendered.image->Metadata());
  }
  return rendered;
}

RenderedImage RenderImageData(std::string_view data, int box_width,
                              int box_height) {
  if (!EnsureVipsInitialized()) return Fail("image decoder unavailable");
  if (data.empty()) return Fail("no image data");
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  if (IsVideoData(data)) return RenderVideoData(data, box_width, box_height);
  return RenderPhoto(data, box_width, box_height, nullptr);
}

std::optional<std::pair<int, int>> ReadImageSize(std::string_view data) {
  if (!EnsureVipsInitialized() || data.empty()) return std::nullopt;
  switch (SniffMediaKind(data.substr(0, kMediaSniffBytes))) {
    case MediaKind::kCameraRaw:
      return ReadRawSize(data);
    case MediaKind::kTiff:
      if (auto size = ReadRawSize(data)) return size;
      break;
    case MediaKind::kBmp:
      return ReadBmpSize(data);
    case MediaKind::kWebp:
    case MediaKind::kPhoto:
      break;
  }
  GRef<VipsSource> source(
      vips_source_new_from_memory(data.data(), data.size()));
  std::string error;
  VipsImageRef header =
      source ? OpenImageHeader(source.get(), &error) : VipsImageRef();
  if (!header) {
    vips_error_clear();
    return std::nullopt;
  }
  const int width = vips_image_get_width(header.get());
  const int height = vips_image_get_height(header.get());
  if (vips_image_get_orientation_swap(header.get())) {
    return std::pair<int, int>(height, width);
  }
  return std::pair<int, int>(width, height);
}

}  // namespace platform
