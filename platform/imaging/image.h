// Images as the bridge handles them: an image is an ordered list of
// representations, normally one bitmap holding decoded pixels, and a bitmap
// encodes itself as JPEG or TIFF data.
#ifndef LUMAROLL_PLATFORM_IMAGING_IMAGE_H_
#define LUMAROLL_PLATFORM_IMAGING_IMAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/imaging/decode_limits.h"
#include "platform/os/files.h"

struct _VipsImage;
typedef struct _VipsImage VipsImage;

namespace platform {

struct SourceMetadata;

// File types of RepresentationUsingType (the platform's numbering).
enum class BitmapImageFileType : uint64_t {
  kTIFF = 0,
  kBMP = 1,
  kGIF = 2,
  kJPEG = 3,
  kPNG = 4,
  kJPEG2000 = 5,
};

// The JPEG member of the TIFF compression numbering, the value the bridge
// passes as the compression method of a JPEG encoding.
inline constexpr uint64_t kImageCompressionMethodJPEG = 6;

// The properties dictionary of an encoding; an absent entry is not given.
struct ImageProperties {
  std::optional<uint64_t> compression_method;
  // JPEG quality, 0 (smallest) to 1 (best).
  std::optional<double> compression_factor;
};

// One representation of an image.
class ImageRep {
 public:
  virtual ~ImageRep() = default;
  // The representation as TIFF data, or nothing when it cannot be made.
  virtual std::optional<std::string> TIFFRepresentation() const = 0;
};

// A JPEG encoding of a bitmap, made before it was asked for.
struct EncodedJPEG {
  double factor = 0;  // the compression factor it was made with
  std::string data;
};

// Decoded pixels: a libvips image, normally held in memory. Thread-safe.
class BitmapImageRep : public ImageRep {
 public:
  // Makes the pixels of a bitmap again: a new reference, or null.
  using PixelMaker = std::function<VipsImage*()>;

  // Holds a reference to `pixels` (not null) for the life of the rep.
  explicit BitmapImageRep(VipsImage* pixels);
  // The bitmap of `pixels`, holding only its encoding `jpeg` instead: that
  // is the answer to a JPEG request of the same quality, and anything else
  // that needs the pixels has `make_pixels` make them again, once. A render
  // finished ahead of its request waits in this form.
  BitmapImageRep(VipsImage* pixels, EncodedJPEG jpeg, PixelMaker make_pixels);
  ~BitmapImageRep() override;
  BitmapImageRep(const BitmapImageRep&) = delete;
  BitmapImageRep& operator=(const BitmapImageRep&) = delete;

  // Decodes encoded image data (TIFF or any format the layer loads) into a
  // bitmap; nothing when the data is not a whole, loadable image of at most
  // kMaxImagePixels.
  static std::shared_ptr<BitmapImageRep> InitWithData(std::string_view data);

  int PixelsWide() const;
  int PixelsHigh() const;
  // Samples per pixel, alpha included.
  int SamplesPerPixel() const;
  bool HasAlpha() const;
  // Whether this rep holds a JPEG encoding made before it was asked for.
  bool HoldsJPEG() const { return jpeg_.has_value(); }
  // The bytes this rep holds now: its JPEG encoding, or its pixels.
  uint64_t ResidentBytes() const;
  // The pixels; null only when those of a bitmap held as its JPEG encoding
  // can no longer be made.
  VipsImage* vips_image() const;

  // The pixels encoded as `type`: JPEG (quality round(factor × 100), default
  // factor 0.75; Huffman tables optimised; metadata stripped; alpha
  // flattened onto white) or TIFF. Other types, and a factor that is not a
  // number, give nothing. Virtual so that a test double can fail it.
  virtual std::optional<std::string> RepresentationUsingType(
      BitmapImageFileType type, const ImageProperties& properties) const;

  std::optional<std::string> TIFFRepresentation() const override;

 private:
  BitmapImageRep(VipsImage* pixels, std::optional<EncodedJPEG> jpeg,
                 PixelMaker make_pixels);

  const int width_;
  const int height_;
  const int bands_;
  const bool has_alpha_;
  const std::optional<EncodedJPEG> jpeg_;
  const PixelMaker make_pixels_;
  mutable std::once_flag made_;
  mutable VipsImage* pixels_;
};

// `image` (sRGB or grey, 8 bits) encoded as a bitmap's JPEG representation
// at `factor` is; nothing when libvips fails, or computing `image` does, and
// then libvips' error text is left for the caller.
std::optional<std::string> JPEGEncoding(VipsImage* image, double factor);

// The compression factor of the most recent JPEG encoding of a bitmap in
// this process, the one a render made ahead of its request encodes with;
// nothing before the first.
std::optional<double> RecentJPEGFactor();

// A representation that holds TIFF data and no decoded pixels, such as an
// image made in code rather than by a decoder.
class TIFFImageRep : public ImageRep {
 public:
  explicit TIFFImageRep(std::string data) : data_(std::move(data)) {}
  std::optional<std::string> TIFFRepresentation() const override {
    return data_;
  }

 private:
  std::string data_;
};

// An image: its representations, in order. Immutable and thread-safe.
class Image {
 public:
  using RepPtr = std::shared_ptr<const ImageRep>;

  explicit Image(std::vector<RepPtr> representations)
      : representations_(std::move(representations)) {}
  // An image decoded from a file whose modification time, as its decoder's
  // descriptor saw it when the file was opened, is `source_modified`.
  Image(std::vector<RepPtr> representations, FileTime source_modified)
      : representations_(std::move(representations)),
        source_modified_(source_modified) {}
  // An image of a file with that file's metadata (null when it has none).
  Image(std::vector<RepPtr> representations,
        std::optional<FileTime> source_modified,
        std::shared_ptr<const SourceMetadata> metadata)
      : representations_(std::move(representations)),
        source_modified_(source_modified),
        metadata_(std::move(metadata)) {}

  const std::vector<RepPtr>& Representations() const {
    return representations_;
  }

  // The modification time of the very file the pixels were read from;
  // nothing for an image of data in memory or made in code.
  const std::optional<FileTime>& SourceModified() const {
    return source_modified_;
  }

  // The metadata of the file the image was rendered from; null when it was
  // made otherwise or the file had none.
  const std::shared_ptr<const SourceMetadata>& Metadata() const {
    return metadata_;
  }

  // TIFF data of the first representation that makes any; nothing when none
  // does.
  std::optional<std::string> TIFFRepresentation() const;

 private:
  std::vector<RepPtr> representations_;
  std::optional<FileTime> source_modified_;
  std::shared_ptr<const SourceMetadata> metadata_;
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_IMAGING_IMAGE_H_
