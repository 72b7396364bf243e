// Tests of the metadata written into previews and sidecars: what survives
// of a camera's file, what is dropped, the library's metadata over it, and
// hostile metadata that must neither crash nor cost the preview.
#include "platform/formats/photo_metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "platform/imaging/image.h"
#include "platform/model/value.h"
#include "platform/render/image_render.h"
#include "platform/testing/camera_photo.h"
#include "platform/testing/test_images.h"

namespace platform {
namespace {

using testing::CameraJpeg;
using testing::CameraMetadata;
using testing::DecodeImage;
using testing::MarkedImage;
using testing::ReadMetadata;

using Keys = std::map<std::string, std::string>;

bool Has(const Keys& keys, const std::string& key) {
  return keys.find(key) != keys.end();
}

// Keys come sorted from the map, but this scan takes them one by one and stops at the first match.
// An empty map gives false, so a caller expecting a group to be gone also passes when nothing was
// read at all; such checks need an at() on some known key beside them.
bool HasGroup(const Keys& keys, const std::string& prefix) {
  for (const auto& [key, value] : keys) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

// A preview of `photo` as the export makes it: rendered into 256 x 256,
// encoded, then given the metadata.
std::string Preview(const std::string& photo, const AssetMetadata& library,
                    bool keep_location) {
  const RenderedImage rendered = RenderImageData(photo, 256, 256);
  EXPECT_NE(rendered.image, nullptr) << rendered.error;
  // EXPECT_NE records the failure but lets the function go on, so this return is what keeps a null
  // image from being dereferenced below.
  if (rendered.image == nullptr) return "";
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(
      rendered.image->Representations()[0].get());
  ImageProperties properties;
  properties.compression_factor = 0.85;
  const std::optional<std::string> jpeg =
      bitmap->RepresentationUsingType(BitmapImageFileType::kJPEG, properties);
  EXPECT_TRUE(jpeg.has_value());
  // The source metadata is passed as a bare pointer taken from rendered, which must outlive this
  // call. When the encoding failed, an empty string goes in here, after the failure has been
  // recorded.
  return WithPreviewMetadata(jpeg.value_or(""),
                             rendered.image->Metadata().get(), library,
                             keep_location);
}

// Seconds since the Unix epoch, in UTC: At(1700000000) is 2023-11-14 22:13:20. Finer parts are
// added by the caller.
Date At(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// The library is empty here, so each value found in the preview comes from the photo or from the
// encoding. Both passes expect the same fields except for the place.
TEST(PhotoMetadataTest, PreviewKeepsWhatThePhotoSaysAndDropsTheRest) {
  const std::string photo = CameraJpeg(600, 400);
  ASSERT_FALSE(photo.empty());
  const CameraMetadata camera;
  for (bool keep_location : {false, true}) {
    SCOPED_TRACE(keep_location);
    const std::string preview = Preview(photo, {}, keep_location);
    const Keys keys = ReadMetadata(preview);
    // at() throws when the key is missing, so a dropped tag ends the test as a failure instead of
    // comparing as an empty string.
    EXPECT_EQ(keys.at("Exif.Image.Make"), camera.make);
    EXPECT_EQ(keys.at("Exif.Image.Model"), camera.model);
    EXPECT_EQ(keys.at("Exif.Photo.LensModel"), camera.lens);
    EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), camera.date_taken);
    EXPECT_EQ(keys.at("Exif.Photo.OffsetTimeOriginal"), camera.offset);
    EXPECT_EQ(keys.at("Exif.Photo.ExposureTime"), "1/250");
    // EXIF rationals are compared as stored, without reducing them: 28/10 is f/2.8.
    EXPECT_EQ(keys.at("Exif.Photo.FNumber"), "28/10");
    EXPECT_EQ(keys.at("Exif.Photo.ISOSpeedRatings"), "200");
    EXPECT_EQ(keys.at("Exif.Image.Artist"), camera.artist);
    EXPECT_EQ(keys.at("Exif.Image.Copyright"), camera.copyright);
    EXPECT_EQ(keys.at("Exif.Image.ImageDescription"), camera.description);
    // The pixels are turned upright, and the tags say so.
    EXPECT_EQ(keys.at("Exif.Image.Orientation"), "1");
    EXPECT_EQ(keys.at("Exif.Photo.ColorSpace"), "1");
    // The 600 x 400 frame stands upright as 400 x 600. Fitting its height into 256 scales by
    // 256/600, so the width is 400 * 256 / 600 = 170.67, rounded to 171.
    EXPECT_EQ(keys.at("Exif.Photo.PixelXDimension"), "171");
    EXPECT_EQ(keys.at("Exif.Photo.PixelYDimension"), "256");
    // The tags alone would not prove that the pixels were turned, so the decoded image is checked
    // too. Turned pixels under the camera's old orientation would be turned a second time by a
    // viewer.
    const std::optional<testing::Decoded> decoded = DecodeImage(preview);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->BrightQuarter(), "top-right");
    EXPECT_EQ(decoded->orientation, 1);
    // XMP keywords, and the IPTC headline carried as XMP.
    EXPECT_EQ(keys.at("Xmp.dc.subject"), camera.xmp_keyword);
    EXPECT_EQ(keys.at("Xmp.photoshop.Headline"), camera.iptc_headline);
    EXPECT_FALSE(HasGroup(keys, "Iptc."));
    // Maker notes and the thumbnail are gone.
    EXPECT_FALSE(Has(keys, "Exif.Photo.MakerNote"));
    EXPECT_FALSE(HasGroup(keys, "Exif.Thumbnail."));
    // No dot ends this prefix, so it matches each group whose name begins with Panasonic, not just
    // one.
    EXPECT_FALSE(HasGroup(keys, "Exif.Panasonic"));
    // The place only when kept.
    EXPECT_EQ(Has(keys, "Exif.GPSInfo.GPSLatitude"), keep_location);
    // The city name gives the place away as GPS does, so dropping the coordinates alone is not
    // enough.
    EXPECT_EQ(Has(keys, "Xmp.photoshop.City"), keep_location);
  }
}

TEST(PhotoMetadataTest, LibraryMetadataWinsOverTheFile) {
  AssetMetadata library;
  library.title = "Evening boats";
  library.caption = "Back from the islands";
  library.keywords = {"sea", "Norway"};
  library.favorite = true;
  library.people = {"Ann", "Björn"};
  // 2023-07-15 09:30:00.250 UTC, taken at UTC+2.
  library.date_taken = At(1689413400) + std::chrono::milliseconds(250);
  library.utc_offset_seconds = 7200;
  library.latitude = -33.8568;
  library.longitude = 151.2153;
  // The microseconds must come back in full in xmp:MetadataDate, which is read back later as the
  // date a preview was made with.
  library.modified = At(1700000000) + std::chrono::microseconds(123456);
  const std::string photo = CameraJpeg(300, 200);
  for (bool keep_location : {false, true}) {
    SCOPED_TRACE(keep_location);
    const Keys keys = ReadMetadata(Preview(photo, library, keep_location));
    EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Evening boats");
    EXPECT_EQ(keys.at("Xmp.dc.description"),
              "lang=\"x-default\" Back from the islands");
    // One caption goes to two places, the XMP description and the EXIF one, where it replaces the
    // camera's text.
    EXPECT_EQ(keys.at("Exif.Image.ImageDescription"), "Back from the islands");
    // The whole list is compared: the library's keywords replace the photo's own keyword and are
    // not merged with it.
    EXPECT_EQ(keys.at("Xmp.dc.subject"), "sea, Norway");
    EXPECT_EQ(keys.at("Xmp.iptcExt.PersonInImage"), "Ann, Björn");
    EXPECT_EQ(keys.at("Xmp.xmp.Rating"), "5");
    // EXIF holds local time: 09:30 UTC plus 7200 seconds is 11:30. The offset and the 250 ms have
    // tags of their own, as this one ends at whole seconds.
    EXPECT_EQ(keys.at("Exif.Photo.DateTimeOriginal"), "2023:07:15 11:30:00");
    EXPECT_EQ(keys.at("Exif.Photo.OffsetTimeOriginal"), "+02:00");
    EXPECT_EQ(keys.at("Exif.Photo.SubSecTimeOriginal"), "250");
    EXPECT_EQ(keys.at("Xmp.photoshop.DateCreated"),
              "2023-07-15T11:30:00+02:00");
    // Unlike the date taken, this one stays in UTC, whatever the asset's offset.
    EXPECT_EQ(keys.at("Xmp.xmp.MetadataDate"), "2023-11-14T22:13:20.123456Z");
    // The library's place replaces the file's, when kept at all.
    EXPECT_EQ(Has(keys, "Exif.GPSInfo.GPSLatitude"), keep_location);
    if (keep_location) {
      EXPECT_EQ(keys.at("Exif.GPSInfo.GPSLatitudeRef"), "S");
      // The sign goes into the reference, S for a negative latitude, and the value is absolute:
      // 33.8568 is 33 degrees, 0.8568 * 60 = 51.408 is 51 minutes, and 0.408 * 60 = 24.48 seconds
      // is 244800/10000.
      EXPECT_EQ(keys.at("Exif.GPSInfo.GPSLatitude"), "33/1 51/1 244800/10000");
      EXPECT_EQ(keys.at("Exif.GPSInfo.GPSLongitudeRef"), "E");
    }
    // The file's own camera fields stay.
    EXPECT_EQ(keys.at("Exif.Image.Make"), CameraMetadata().make);
  }
}

TEST(PhotoMetadataTest, HostileMetadataNeverCostsThePreview) {
  CameraMetadata huge;
  huge.description = std::string(1 << 20, 'x');
  CameraMetadata invalid;
  // C3 opens a two-byte sequence that 28 cannot continue, and FF and FE occur nowhere in UTF-8.
  invalid.description = "caf\xC3\x28 \xFF\xFE end";
  // The explicit length keeps the NUL and the byte after it, where a plain literal would end at
  // the NUL.
  invalid.artist = std::string("\x80\x81\0\x01", 4);
  // ED A0 80 would encode U+D800, a surrogate, which UTF-8 forbids although the bytes have the
  // form of a three-byte sequence.
  invalid.xmp_keyword = "bad\xED\xA0\x80surrogate";
  AssetMetadata hostile_library;
  hostile_library.title =
      std::string("\xF8\x88\x80\x80\x80 title \x01\x02", 14);
  hostile_library.caption = std::string(1 << 20, 'c');
  // Each keyword is far below kMaxPreviewValueBytes, but 20000 of 7 bytes make 140000, more than a
  // 64 KB segment holds. A limit on single values does not cover this; the list as a whole has to
  // be bounded.
  hostile_library.keywords.assign(20000, "keyword");
  // Out of range yet finite, so a test for NaN or infinity alone lets these through.
  hostile_library.latitude = 1e300;
  hostile_library.longitude = -1e300;
  struct Case {
    const char* name;
    std::string photo;
    AssetMetadata library;
  };
  const Case cases[] = {
      {"1 MB description", CameraJpeg(300, 200, huge), {}},
      {"invalid UTF-8", CameraJpeg(300, 200, invalid), {}},
      {"malformed EXIF",
       testing::WithMalformedExif(MarkedImage(300, 200, ".jpg")),
       {}},
      {"hostile library", CameraJpeg(300, 200), hostile_library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.photo.empty());
    // The place is kept so that the impossible coordinates reach the writing code.
    const std::string preview = Preview(c.photo, c.library, true);
    const std::optional<testing::Decoded> decoded = DecodeImage(preview);
    ASSERT_TRUE(decoded.has_value());
    // The longer side is compared because some cases are turned upright and others may not be: 300
    // x 200 fits as 256 x 171 or 171 x 256.
    EXPECT_EQ(std::max(decoded->width, decoded->height), 256);
    const Keys keys = ReadMetadata(preview);
    for (const auto& [key, value] : keys) {
      // Twice the limit leaves room for what the text form adds to a value, such as the language
      // prefix of a title.
      EXPECT_LE(value.size(), 2 * kMaxPreviewValueBytes) << key;
    }
    // A title that cannot be written may be left out or repaired; only invalid UTF-8 in the
    // preview fails.
    if (Has(keys, "Xmp.dc.title")) {
      EXPECT_TRUE(IsValidUTF8(keys.at("Xmp.dc.title")));
    }
  }
  // Garbage where the blocks would be.
  SourceMetadata garbage;
  garbage.exif = "II*\0\x08\0\0\0\xFF\xFF\xFF";
  garbage.xmp = "<x:xmpmeta><rdf:RDF><unclosed";
  garbage.iptc = "8BIM\x04\x04\0\0\xFF\xFF\xFF\xFF";
  const std::string jpeg = MarkedImage(64, 48, ".jpg[strip]");
  const std::string out = WithPreviewMetadata(jpeg, &garbage, {}, false);
  EXPECT_TRUE(DecodeImage(out).has_value());
  // Input that exiv2 cannot open as an image comes back byte for byte, so the caller still has its
  // own encoding to write.
  EXPECT_EQ(WithPreviewMetadata("not a jpeg", &garbage, {}, false),
            "not a jpeg");
}

TEST(PhotoMetadataTest, SidecarHoldsTheLibrarysMetadataWithItsPlace) {
  EXPECT_EQ(LibraryXmpSidecar({}), std::nullopt);
  AssetMetadata only_modified;
  only_modified.modified = At(1700000000);
  // A modification date describes nothing by itself, so it makes no sidecar.
  EXPECT_EQ(LibraryXmpSidecar(only_modified), std::nullopt);

  AssetMetadata library;
  library.title = "Evening boats";
  library.keywords = {"sea"};
  library.people = {"Ann"};
  library.favorite = true;
  library.date_taken = At(1689413400);
  library.utc_offset_seconds = -18000;
  library.latitude = 60.3913;
  library.longitude = 5.3221;
  library.caption = std::string(10000, 'c');  // no preview's limit here
  const std::optional<std::string> sidecar = LibraryXmpSidecar(library);
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_TRUE(sidecar->starts_with("<?xml"));
  const Keys keys = ReadMetadata(*sidecar);
  EXPECT_EQ(keys.at("Xmp.dc.title"), "lang=\"x-default\" Evening boats");
  EXPECT_EQ(keys.at("Xmp.dc.subject"), "sea");
  EXPECT_EQ(keys.at("Xmp.iptcExt.PersonInImage"), "Ann");
  EXPECT_EQ(keys.at("Xmp.xmp.Rating"), "5");
  // 09:30 UTC less 18000 seconds, five hours, is 04:30 local time.
  EXPECT_EQ(keys.at("Xmp.photoshop.DateCreated"), "2023-07-15T04:30:00-05:00");
  // XMP writes whole degrees, then decimal minutes with the direction: 0.3913 * 60 = 23.478.
  EXPECT_EQ(keys.at("Xmp.exif.GPSLatitude"), "60,23.478000N");
  EXPECT_EQ(keys.at("Xmp.exif.GPSLongitude"), "5,19.326000E");
  // The 17 is the length of the prefix lang="x-default" with its space; the caption's 10000 bytes
  // are all there, past the 4096 a preview allows.
  EXPECT_EQ(keys.at("Xmp.dc.description").size(), 10000 + 17);
}

// What an update reads back from a preview file: the library's date, and
// whether a place is there, which only a preview that keeps it carries.
TEST(PhotoMetadataTest, MetadataDateAndPlaceReadBackFromThePreviewFile) {
  AssetMetadata library;
  library.modified = At(1700000000);
  // mkstemp writes the chosen name into this array, so it cannot be a pointer to a literal.
  char path[] = "/tmp/lumaroll_photo_metadata_test.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  for (bool keep_location : {false, true}) {
    SCOPED_TRACE(keep_location);
    const std::string preview = WithPreviewMetadata(
        MarkedImage(64, 48, ".jpg[strip]"), nullptr, library, keep_location);
    // Emptied first, so that no tail of a longer first preview stays behind and the file size,
    // which the reader takes from fstat, is that of the new one.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, preview.data(), preview.size(), 0),
              static_cast<ssize_t>(preview.size()));
    EXPECT_EQ(ReadPreviewMetadataDate(fd), MetadataDateText(library));
    const std::optional<PreviewMetadataFacts> facts =
        ReadPreviewMetadataFacts(fd);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->metadata_date, MetadataDateText(library));
    EXPECT_EQ(facts->place, keep_location && library.latitude.has_value());
    // Set at the end of the first pass, so the first preview has no place to carry and the second
    // has one and keeps it: false is expected, then true.
    library.latitude = 60.39;
    library.longitude = 5.32;
  }
  close(fd);
  unlink(path);
  // A whole second still gets its six zeros, so the text has one fixed form and can be compared as
  // a string.
  EXPECT_EQ(MetadataDateText(library), "2023-11-14T22:13:20.000000Z");
  EXPECT_EQ(MetadataDateText({}), std::nullopt);
}

// A photo has a place for its preview by its own GPS or place names, or by
// the library's place.
TEST(PhotoMetadataTest, WhetherAPreviewKeepingThePlaceCarriesOne) {
  const std::string camera = CameraJpeg(64, 48);
  EXPECT_TRUE(PreviewWouldCarryPlace(SourceMetadataOfBytes(camera), {}));
  // Encoded without strip, so any metadata libvips writes by itself is present and must not count
  // as a place.
  const std::string plain = MarkedImage(64, 48, ".jpg");
  EXPECT_FALSE(PreviewWouldCarryPlace(SourceMetadataOfBytes(plain), {}));
  AssetMetadata located;
  located.latitude = 60.39;
  located.longitude = 5.32;
  EXPECT_TRUE(PreviewWouldCarryPlace({}, located));
}

}  // namespace
}  // namespace platform
