// LibRaw behind the platform layer. One LibRaw object per file; its
// messages are caught by handlers that record them, so nothing is printed
// and a data error fails the file instead of passing off a damaged image.
#include "platform/formats/raw_image.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/formats/raw_input.h"
#include "platform/imaging/image.h"
#include "platform/imaging/pixel_size.h"

// GNU OpenMP, on which LibRaw runs its loops.
extern "C" void omp_set_num_threads(int threads);

namespace platform {
namespace {

// Memory LibRaw may take for the sensor data: a sensor at kMaxImagePixels
// holds two bytes a pixel.
constexpr unsigned kMaxRawMemoryMb = 1024;

// The JPEG decoder's shrink for a preview of `width` x `height` that must
// keep `want_width` x `want_height`: a factor of two is left to the final
// resize, whose filtering gives the better result.
int PreviewShrink(int width, int height, int want_width, int want_height) {
  for (int shrink : {8, 4, 2}) {
    if (width / (2 * shrink) >= want_width &&
        height / (2 * shrink) >= want_height) {
      return shrink;
    }
  }
  return 1;
}

// An embedded JPEG preview opened for a decode shrunk on load: its source,
// and the size the decoder gives it.
struct PreviewJpeg {
  GRef<VipsSource> source;
  int shrink = 1;
  PixelSize loaded;
};

// The preview's header read; nothing when it is no JPEG that libvips reads.
std::optional<PreviewJpeg> OpenPreviewJpeg(std::string_view jpeg,
                                           int want_width, int want_height) {
  PreviewJpeg preview;
  preview.source =
      GRef<VipsSource>(vips_source_new_from_memory(jpeg.data(), jpeg.size()));
  std::string error;
  VipsImageRef header =
      preview.source ? OpenImage(preview.source.get(), &error) : VipsImageRef();
  const char* loader = header ? FindImageLoader(preview.source.get()) : nullptr;
  if (loader == nullptr ||
      !std::string_view(loader).starts_with("VipsForeignLoadJpeg")) {
    vips_error_clear();
    return std::nullopt;
  }
  const int width = vips_image_get_width(header.get());
  const int height = vips_image_get_height(header.get());
  preview.shrink = PreviewShrink(width, height, want_width, want_height);
  // libvips' JPEG loader rounds a scaled side down.
  preview.loaded = {width / preview.shrink, height / preview.shrink};
  return preview;
}

// The preview decoded whole, shrunk on load; null when it does not decode
// whole within the pixel limit (libjpeg's warnings, which stand for data
// filled in with grey, included).
VipsImageRef DecodePreviewJpeg(const PreviewJpeg& preview) {
  const uint64_t failed_tiles = FailedTileCount();
  VipsImageRef loaded;
  {
    std::lock_guard<std::mutex> opening(ImageOpenMutex());
    loaded = VipsImageRef(vips_image_new_from_source(
        preview.source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_WARNING, "shrink", preview.shrink, nullptr));
  }
  VipsImageRef pixels(loaded ? vips_image_copy_memory(loaded.get()) : nullptr);
  if (!pixels || FailedTileCount() != failed_tiles) {
    vips_error_clear();
    return VipsImageRef();
  }
  return pixels;
}

// LibRaw's orientation code (dcraw's "flip") as an EXIF orientation.
int ExifOrientation(int flip) {
  static constexpr int kOrientations[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kOrientations[flip & 7];
}

class RawFile {
 public:
  RawFile()
      : raw_(std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                      LIBRAW_OPIONS_NO_DATAERR_CALLBACK)) {
    raw_->set_dataerror_handler(
        [](void* self, const char*, const int) {
          static_cast<RawFile*>(self)->data_error_ = true;
        },
        this);
    raw_->set_memerror_handler(
        [](void* self, const char*, const char*) {
          static_cast<RawFile*>(self)->data_error_ = true;
        },
        this);
    raw_->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
    // LibRaw's loops run on this thread alone: libgomp ends the process
    // when it cannot start a thread (under a process limit), and the image
    // manager already renders several photos at once.
    omp_set_num_threads(1);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // LibRaw's answer to opening the file: LIBRAW_SUCCESS or an error code.
  // Files and memory are read through the same kind of input, so the same
  // bytes decode alike wherever they are.
  int OpenDescriptor(int fd) { return Open(std::make_unique<RawInput>(fd)); }
  int OpenData(std::string_view data) {
    return Open(std::make_unique<RawInput>(data));
  }

  RawPixels Decode(int open_result, int box_width, int box_height) {
    RawPixels out;
    const std::optional<Choice> choice =
        Choose(open_result, box_width, box_height, &out);
    if (!choice) return out;
    out.fit_width = choice->fit.width;
    out.fit_height = choice->fit.height;
    if (choice->preview) out.pixels = DecodePreview(*choice->preview);
    if (!out.pixels) {
      out.pixels = SensorImage(choice->half_size);
      if (!out.pixels) {
        out.error = error_.empty() ? "damaged or truncated RAW file" : error_;
        return out;
      }
    }
    vips_image_set_int(out.pixels.get(), VIPS_META_ORIENTATION,
                       ExifOrientation(choice->flip));
    return out;
  }

  // The size of the image Decode's pixels render to in the box, without
  // decoding them: the preview's size once loaded, or the sensor image's,
  // fitted as RenderDecoded fits them. A preview that turns out damaged in
  // the decode is not foreseen (the render then takes the sensor data).
  std::optional<PixelSize> RenderedSize(int open_result, int box_width,
                                        int box_height) {
    RawPixels out;
    const std::optional<Choice> choice =
        Choose(open_result, box_width, box_height, &out);
    if (!choice) return std::nullopt;
    PixelSize pixels;
    if (choice->preview) {
      pixels = choice->preview->loaded;
    } else {
      // LibRaw's output size for these settings, with no decode.
      SetSensorParams(choice->half_size);
      if (raw_->adjust_sizes_info_only() != LIBRAW_SUCCESS) return std::nullopt;
      pixels = {raw_->imgdata.sizes.iwidth, raw_->imgdata.sizes.iheight};
    }
    if (pixels.width < 1 || pixels.height < 1) return std::nullopt;
    return FittedPixelSize(pixels.width, pixels.height, choice->fit.width,
                           choice->fit.height, (choice->flip & 4) != 0);
  }

  // LIBRAW_FILE_UNSUPPORTED, or a file LibRaw opens that no camera made.
  bool IsNotRaw(int open_result) const {
    return open_result == LIBRAW_FILE_UNSUPPORTED ||
           (open_result == LIBRAW_SUCCESS &&
            raw_->imgdata.idata.make[0] == '\0' &&
            raw_->imgdata.idata.dng_version == 0);
  }

  std::optional<std::pair<int, int>> UprightSize() const {
    const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
    if (sizes.flip & 4) return std::pair<int, int>(sizes.height, sizes.width);
    return std::pair<int, int>(sizes.width, sizes.height);
  }

  std::optional<Date> Timestamp() const {
    const time_t t = raw_->imgdata.other.timestamp;
    if (t <= 0) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
  }

 private:
  int Open(std::unique_ptr<RawInput> input) {
    input_ = std::move(input);
    return raw_->open_datastream(input_.get());
  }

  RawPixels Failed(int code) {
    RawPixels out;
    switch (code) {
      case LIBRAW_IO_ERROR:
        out.error = "truncated or unreadable RAW file";
        break;
      case LIBRAW_DATA_ERROR:
        out.error = "damaged RAW file";
        break;
      case LIBRAW_UNSUFFICIENT_MEMORY:
      case LIBRAW_TOO_BIG:
        out.error = "RAW file too large to decode";
        break;
      default:
        out.error = std::string("cannot decode the RAW file: ") +
                    LibRaw::strerror(code);
    }
    return out;
  }

  // The embedded preview, unpacked, and the size it decodes to.
  struct PreviewChoice {
    std::optional<PreviewJpeg> jpeg;  // else an 8-bit bitmap
    PixelSize loaded;
    PixelSize wanted;  // the least it must decode to
  };

  // What Decode makes of the file for the box: the sensor's orientation
  // code, the RAW's upright size fitted into the box (never enlarged), and
  // the pixels' source: the embedded preview when it is at least as large,
  // else the sensor data, at half size when that still covers the fit.
  struct Choice {
    int flip = 0;
    PixelSize fit;
    std::optional<PreviewChoice> preview;
    bool half_size = false;
  };

  // The choice; nothing, with the reason in `out`, for a file that cannot
  // be decoded.
  std::optional<Choice> Choose(int open_result, int box_width, int box_height,
                               RawPixels* out) {
    if (IsNotRaw(open_result)) {
      out->not_raw = true;
      out->error = "not a supported camera RAW file";
      return std::nullopt;
    }
    if (open_result != LIBRAW_SUCCESS) {
      *out = Failed(open_result);
      return std::nullopt;
    }
    const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
    const uint64_t sensor_pixels =
        uint64_t{sizes.raw_width} * uint64_t{sizes.raw_height};
    if (sensor_pixels > kMaxImagePixels) {
      out->error =
          TooLargeError(sizes.raw_width, sizes.raw_height, kMaxImagePixels);
      return std::nullopt;
    }
    if (sizes.width == 0 || sizes.height == 0) {
      out->error = "damaged RAW file: no image size";
      return std::nullopt;
    }
    Choice choice;
    // The box applies to the upright image; LibRaw's sizes are the
    // sensor's.
    choice.flip = sizes.flip;
    if (choice.flip & 4) std::swap(box_width, box_height);
    const double scale = std::min({1.0, double(box_width) / sizes.width,
                                   double(box_height) / sizes.height});
    const int want_width = std::max(1, int(sizes.width * scale + 0.5));
    const int want_height = std::max(1, int(sizes.height * scale + 0.5));
    choice.fit = choice.flip & 4 ? PixelSize{want_height, want_width}
                                 : PixelSize{want_width, want_height};
    choice.preview = ChoosePreview(want_width, want_height);
    choice.half_size =
        sizes.width / 2 >= want_width && sizes.height / 2 >= want_height;
    return choice;
  }

  // The embedded preview, when it decodes to at least `want_width` x
  // `want_height`; nothing otherwise.
  std::optional<PreviewChoice> ChoosePreview(int want_width, int want_height) {
    const libraw_thumbnail_t& thumb = raw_->imgdata.thumbnail;
    // Sizes of 0 are unknown until the preview is unpacked.
    if ((thumb.twidth != 0 && thumb.twidth < want_width) ||
        (thumb.theight != 0 && thumb.theight < want_height)) {
      return std::nullopt;
    }
    if (raw_->unpack_thumb() != LIBRAW_SUCCESS || data_error_ ||
        thumb.thumb == nullptr) {
      data_error_ = false;
      return std::nullopt;
    }
    PreviewChoice preview;
    preview.wanted = {want_width, want_height};
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
      preview.jpeg =
          OpenPreviewJpeg(std::string_view(thumb.thumb, thumb.tlength),
                          want_width, want_height);
      if (!preview.jpeg) return std::nullopt;
      preview.loaded = preview.jpeg->loaded;
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP &&
               (thumb.tcolors == 3 || thumb.tcolors == 1) &&
               uint64_t{thumb.tlength} >=
                   uint64_t{thumb.twidth} * thumb.theight * thumb.tcolors) {
      preview.loaded = {thumb.twidth, thumb.theight};
    } else {
      return std::nullopt;
    }
    if (preview.loaded.width < want_width ||
        preview.loaded.height < want_height) {
      return std::nullopt;
    }
    return preview;
  }

  // The chosen preview's pixels; null when it does not decode whole to the
  // size wanted.
  VipsImageRef DecodePreview(const PreviewChoice& preview) {
    const libraw_thumbnail_t& thumb = raw_->imgdata.thumbnail;
    VipsImageRef pixels =
        preview.jpeg ? DecodePreviewJpeg(*preview.jpeg)
                     : VipsImageRef(vips_image_new_from_memory_copy(
                           thumb.thumb,
                           size_t{thumb.twidth} * thumb.theight * thumb.tcolors,
                           thumb.twidth, thumb.theight, thumb.tcolors,
                           VIPS_FORMAT_UCHAR));
    if (!pixels || vips_image_get_width(pixels.get()) < preview.wanted.width ||
        vips_image_get_height(pixels.get()) < preview.wanted.height) {
      return VipsImageRef();
    }
    return pixels;
  }

  // How the sensor data is decoded, by SensorImage and as RenderedSize
  // sizes it.
  void SetSensorParams(bool half_size) {
    libraw_output_params_t& params = raw_->imgdata.params;
    params.half_size = half_size ? 1 : 0;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.output_bps = 8;
    params.user_flip = 0;  // turned upright with the preview's code
  }

  // The sensor data demosaiced (or, at half size, each 2 x 2 block taken as
  // one pixel) into sRGB with the camera's white balance.
  VipsImageRef SensorImage(bool half_size) {
    SetSensorParams(half_size);
    int code = raw_->unpack();
    if (code == LIBRAW_SUCCESS && !data_error_) code = raw_->dcraw_process();
    if (code != LIBRAW_SUCCESS || data_error_) {
      if (code != LIBRAW_SUCCESS) error_ = Failed(code).error;
      return VipsImageRef();
    }
    libraw_processed_image_t* image = raw_->dcraw_make_mem_image(&code);
    if (image == nullptr || code != LIBRAW_SUCCESS || data_error_ ||
        image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
        (image->colors != 3 && image->colors != 1) ||
        image->data_size <
            size_t{image->width} * image->height * image->colors) {
      if (code != LIBRAW_SUCCESS) error_ = Failed(code).error;
      LibRaw::dcraw_clear_mem(image);
      return VipsImageRef();
    }
    // The libvips image reads LibRaw's block, and frees it when closed.
    VipsImageRef pixels(vips_image_new_from_memory(
        image->data, size_t{image->width} * image->height * image->colors,
        image->width, image->height, image->colors, VIPS_FORMAT_UCHAR));
    if (!pixels) {
      LibRaw::dcraw_clear_mem(image);
      return pixels;
    }
    g_signal_connect(
        pixels.get(), "postclose",
        G_CALLBACK(+[](VipsImage*, libraw_processed_image_t* block) {
          LibRaw::dcraw_clear_mem(block);
        }),
        image);
    return pixels;
  }

  // Declared first, so that it outlives LibRaw's use of it.
  std::unique_ptr<RawInput> input_;
  std::unique_ptr<LibRaw> raw_;
  bool data_error_ = false;
  std::string error_;
};

}  // namespace

RawPixels DecodeRawFile(int fd, int box_width, int box_height) {
  RawFile raw;
  const int opened = raw.OpenDescriptor(fd);
  return raw.Decode(opened, box_width, box_height);
}

RawPixels DecodeRawData(std::string_view data, int box_width, int box_height) {
  RawFile raw;
  const int opened = raw.OpenData(data);
  return raw.Decode(opened, box_width, box_height);
}

std::optional<PixelSize> RawPreviewPixelSize(int fd, int box_width,
                                             int box_height, bool* not_raw) {
  RawFile raw;
  const int opened = raw.OpenDescriptor(fd);
  *not_raw = raw.IsNotRaw(opened);
  return raw.RenderedSize(opened, box_width, box_height);
}

std::optional<std::pair<int, int>> ReadRawSize(std::string_view data) {
  RawFile raw;
  const int opened = raw.OpenData(data);
  if (opened != LIBRAW_SUCCESS || raw.IsNotRaw(opened)) return std::nullopt;
  return raw.UprightSize();
}

std::optional<Date> ReadRawTimestamp(int fd) {
  RawFile raw;
  if (raw.OpenDescriptor(fd) != LIBRAW_SUCCESS) return std::nullopt;
  return raw.Timestamp();
}

}  // namespace platform
