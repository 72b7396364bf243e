// Test photos carrying what a camera and a photo manager write into a file
// (EXIF with a maker note, a thumbnail and GPS; XMP; IPTC), written with
// libexiv2, and the metadata of a file read back with it.
#ifndef LUMAROLL_PLATFORM_TESTING_CAMERA_PHOTO_H_
#define LUMAROLL_PLATFORM_TESTING_CAMERA_PHOTO_H_

#include <map>
#include <string>

namespace platform::testing {

// What CameraJpeg writes; the values tests look for.
struct CameraMetadata {
  std::string make = "Lumix";
  std::string model = "DMC-GX80";
  std::string lens = "LUMIX G VARIO 12-32/F3.5-5.6";
  std::string date_taken = "2023:07:14 18:42:07";
  std::string offset = "+02:00";
  std::string artist = "Ann Example";
  std::string copyright = "(c) 2023 Ann Example";
  std::string description = "The harbour at dusk";
  // XMP's dc:subject and photoshop:City, and an IPTC headline.
  std::string xmp_keyword = "harbour";
  std::string xmp_city = "Bergen";
  std::string iptc_headline = "Boats coming home";
};

// A `width` x `height` JPEG (MarkedImage's, stored sideways: EXIF
// orientation 6) with `metadata`, an exposure of 1/250 s at f/2.8 and
// ISO 200, a maker note, a thumbnail and a GPS position (60.39 N, 5.32 E).
// Empty when libvips or exiv2 fails.
std::string CameraJpeg(int width, int height,
                       const CameraMetadata& metadata = {});

// `jpeg` with an EXIF segment of garbage after its start: a TIFF header
// whose directory points past the end, then random bytes.
std::string WithMalformedExif(const std::string& jpeg);

// The metadata exiv2 reads in `data`, by key ("Exif.Image.Make",
// "Xmp.dc.subject"...) as text; empty when it reads none.
std::map<std::string, std::string> ReadMetadata(const std::string& data);

}  // namespace platform::testing

#endif  // LUMAROLL_PLATFORM_TESTING_CAMERA_PHOTO_H_
