// LibRaw behind the platform layer. One LibRaw object per file; its
// messages are caught by handlers that record them, so nothing is printed
// and a data error fails the file instead of passing off a damaged image.
#include "platform/raw_image.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/image.h"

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

// An embedded JPEG preview decoded whole, shrunk on load; null when it is
// no whole JPEG within the pixel limit.
VipsImageRef DecodePreviewJpeg(std::string_view jpeg, int want_width,
                               int want_height) {
  GRef<VipsSource> source(
      vips_source_new_from_memory(jpeg.data(), jpeg.size()));
  std::string error;
  VipsImageRef header =
      source ? OpenImage(source.get(), &error) : VipsImageRef();
  const char* loader = header ? FindImageLoader(source.get()) : nullptr;
  if (loader == nullptr ||
      !std::string_view(loader).starts_with("VipsForeignLoadJpeg")) {
    vips_error_clear();
    return VipsImageRef();
  }
  const int shrink = PreviewShrink(vips_image_get_width(header.get()),
                                   vips_image_get_height(header.get()),
                                   want_width, want_height);
  header = VipsImageRef();
  const uint64_t failed_tiles = FailedTileCount();
  VipsImageRef loaded;
  {
    std::lock_guard<std::mutex> opening(ImageOpenMutex());
    loaded = VipsImageRef(vips_image_new_from_source(
        source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
        VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr));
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
  int OpenDescriptor(int fd) {
    // LibRaw opens files by name: the descriptor's own name reopens the
    // same, already checked, regular file.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    return raw_->open_file(name.c_str());
  }
  int OpenData(std::string_view data) {
    return raw_->open_buffer(const_cast<char*>(data.data()), data.size());
  }

  RawPixels Decode(int open_result, int box_width, int box_height) {
    RawPixels out;
    if (IsNotRaw(open_result)) {
      out.not_raw = true;
      out.error = "not a supported camera RAW file";
      return out;
    }
    if (open_result != LIBRAW_SUCCESS) return Failed(open_result);
    const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
    const uint64_t sensor_pixels =
        uint64_t{sizes.raw_width} * uint64_t{sizes.raw_height};
    if (sensor_pixels > kMaxImagePixels) {
      out.error =
          TooLargeError(sizes.raw_width, sizes.raw_height, kMaxImagePixels);
      return out;
    }
    if (sizes.width == 0 || sizes.height == 0) {
      out.error = "damaged RAW file: no image size";
      return out;
    }
    // The box applies to the upright image; LibRaw's sizes are the
    // sensor's.
    const int flip = sizes.flip;
    if (flip & 4) std::swap(box_width, box_height);
    // The RAW fitted into the box, never enlarged.
    const double scale = std::min({1.0, double(box_width) / sizes.width,
                                   double(box_height) / sizes.height});
    const int want_width = std::max(1, int(sizes.width * scale + 0.5));
    const int want_height = std::max(1, int(sizes.height * scale + 0.5));
    out.fit_width = flip & 4 ? want_height : want_width;
    out.fit_height = flip & 4 ? want_width : want_height;
    out.pixels = Preview(want_width, want_height);
    if (!out.pixels) {
      out.pixels = SensorImage(sizes.width / 2 >= want_width &&
                               sizes.height / 2 >= want_height);
      if (!out.pixels) {
        out.error = error_.empty() ? "damaged or truncated RAW file" : error_;
        return out;
      }
    }
    vips_image_set_int(out.pixels.get(), VIPS_META_ORIENTATION,
                       ExifOrientation(flip));
    return out;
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

  // The embedded preview, when it is at least `want_width` x `want_height`
  // and decodes whole; null otherwise.
  VipsImageRef Preview(int want_width, int want_height) {
    const libraw_thumbnail_t& thumb = raw_->imgdata.thumbnail;
    // Sizes of 0 are unknown until the preview is unpacked.
    if ((thumb.twidth != 0 && thumb.twidth < want_width) ||
        (thumb.theight != 0 && thumb.theight < want_height)) {
      return VipsImageRef();
    }
    if (raw_->unpack_thumb() != LIBRAW_SUCCESS || data_error_ ||
        thumb.thumb == nullptr) {
      data_error_ = false;
      return VipsImageRef();
    }
    VipsImageRef pixels;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
      pixels = DecodePreviewJpeg(std::string_view(thumb.thumb, thumb.tlength),
                                 want_width, want_height);
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP &&
               (thumb.tcolors == 3 || thumb.tcolors == 1) &&
               uint64_t{thumb.tlength} >=
                   uint64_t{thumb.twidth} * thumb.theight * thumb.tcolors) {
      pixels = VipsImageRef(vips_image_new_from_memory_copy(
          thumb.thumb, size_t{thumb.twidth} * thumb.theight * thumb.tcolors,
          thumb.twidth, thumb.theight, thumb.tcolors, VIPS_FORMAT_UCHAR));
    }
    if (!pixels || vips_image_get_width(pixels.get()) < want_width ||
        vips_image_get_height(pixels.get()) < want_height) {
      return VipsImageRef();
    }
    return pixels;
  }

  // The sensor data demosaiced (or, at half size, each 2 x 2 block taken as
  // one pixel) into sRGB with the camera's white balance.
  VipsImageRef SensorImage(bool half_size) {
    libraw_output_params_t& params = raw_->imgdata.params;
    params.half_size = half_size ? 1 : 0;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.output_bps = 8;
    params.user_flip = 0;  // turned upright with the preview's code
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
