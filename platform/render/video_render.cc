// Poster frames: the video module decodes the frame and scales it to about
// twice the box, and libvips does the final resize and the turn (or
// mirroring) of the container's display matrix, as for photos.
#include "platform/render/video_render.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/formats/video_codecs.h"
#include "platform/imaging/image_vips.h"

namespace platform {
namespace {

RenderedImage Fail(std::string error) {
  return RenderedImage{nullptr, std::move(error)};
}

// Shared by the file and data entries. The frame is resized first, then mirrored, then turned, so
// only the small thumbnail goes through the last two steps; each failure returns a null image with
// its reason.
RenderedImage Render(const VideoBytes& video, int box_width, int box_height) {
  if (box_width < 1 || box_height < 1) return Fail("invalid target size");
  if (!EnsureVipsInitialized()) return Fail("image decoder unavailable");
  std::string error;
  const VideoCodecs* codecs = LoadVideoCodecs(&error);
  if (codecs == nullptr) return Fail("video decoder unavailable: " + error);
  VideoPoster poster = codecs->poster(video, box_width, box_height);
  if (!poster.error.empty()) return Fail(poster.error);

  // The resize works on the unturned frame, so a quarter turn needs the box swapped. A 320 × 240
  // frame for a 100 × 200 box is fitted into 200 × 100, giving 133 × 100, and the turn makes it
  // 100 × 133.
  const VideoOrientation orientation = poster.size.orientation;
  // The box applies to the upright frame.
  if (orientation.turns % 2 == 1) std::swap(box_width, box_height);
  VipsImageRef pixels(vips_image_new_from_memory_copy(
      poster.rgb.data(), poster.rgb.size(), poster.size.width,
      poster.size.height, 3, VIPS_FORMAT_UCHAR));
  if (!pixels) return Fail(TakeVipsError("cannot hold the video frame"));
  // Assigning a new vector gives the storage back, which clear() would not; libvips has its own
  // copy by now, so the frame is not held twice during the resize.
  poster.rgb = std::vector<uint8_t>();

  VipsImage* raw = nullptr;
  if (vips_thumbnail_image(pixels.get(), &raw, box_width, "height", box_height,
                           "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    return Fail(TakeVipsError("cannot render the video frame"));
  }
  VipsImageRef thumbnail(raw);
  // Mirroring has to come before the turn: a flip and a quarter turn in the other order give a
  // different picture.
  if (orientation.mirror) {
    VipsImage* mirrored = nullptr;
    if (vips_flip(thumbnail.get(), &mirrored, VIPS_DIRECTION_HORIZONTAL,
                  nullptr) != 0) {
      return Fail(TakeVipsError("cannot render the video frame"));
    }
    thumbnail = VipsImageRef(mirrored);
  }
  // The count of quarter turns indexes the table directly, so it must be 0 to 3; libvips turns
  // clockwise.
  if (orientation.turns != 0) {
    constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90,
                                     VIPS_ANGLE_D180, VIPS_ANGLE_D270};
    VipsImage* rotated = nullptr;
    if (vips_rot(thumbnail.get(), &rotated, kAngles[orientation.turns],
                 nullptr) != 0) {
      return Fail(TakeVipsError("cannot render the video frame"));
    }
    thumbnail = VipsImageRef(rotated);
  }
  // libvips operations are lazy; this copy runs the whole chain, so an error in computing pixels
  // is reported here.
  VipsImageRef upright(vips_image_copy_memory(thumbnail.get()));
  if (!upright) return Fail(TakeVipsError("cannot render the video frame"));
  auto bitmap = std::make_shared<const BitmapImageRep>(upright.get());
  return RenderedImage{
      std::make_shared<const Image>(std::vector<Image::RepPtr>{bitmap}), ""};
}

}  // namespace

bool IsVideoFile(int fd) { return SniffVideoFile(fd) != VideoContainer::kNone; }

bool IsVideoData(std::string_view data) {
  return SniffVideoContainer(data) != VideoContainer::kNone;
}

RenderedImage RenderVideoFile(int fd, int box_width, int box_height) {
  return Render({fd, {}, SniffVideoFile(fd)}, box_width, box_height);
}

RenderedImage RenderVideoData(std::string_view data, int box_width,
                              int box_height) {
  return Render({-1, data, SniffVideoContainer(data)}, box_width, box_height);
}

// Follows the same order as Render so that both round the same sides. Mirroring is left out
// because it changes no size.
std::optional<PixelSize> VideoPreviewPixelSize(int fd, int box_width,
                                               int box_height) {
  if (box_width < 1 || box_height < 1) return std::nullopt;
  std::string error;
  const VideoCodecs* codecs = LoadVideoCodecs(&error);
  if (codecs == nullptr) return std::nullopt;
  const std::optional<VideoPosterSize> size =
      codecs->poster_size({fd, {}, SniffVideoFile(fd)}, box_width, box_height);
  if (!size) return std::nullopt;
  const bool swap = size->orientation.turns % 2 == 1;
  if (swap) std::swap(box_width, box_height);
  // The box is already swapped, so the fit must not swap again; the result is swapped afterwards,
  // as the turn does to the thumbnail.
  PixelSize fitted = FittedPixelSize(size->width, size->height, box_width,
                                     box_height, /*swap=*/false);
  if (swap) std::swap(fitted.width, fitted.height);
  return fitted;
}

}  // namespace platform
