// Camera-like test photos written with libexiv2, and metadata read back.
#include "platform/testing/camera_photo.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdint>
#include <string>

#include "platform/testing/test_images.h"

namespace platform::testing {
namespace {

// Makes JPEG bytes carrying camera-style metadata in memory and reads metadata back for
// comparison. CameraJpeg takes pixels from MarkedImage, attaches EXIF, XMP and IPTC through
// libexiv2, and collects the written result with BytesOf. WithMalformedExif splices raw bytes
// without libexiv2, so it can be applied to the output of CameraJpeg. Exceptions raised while
// metadata is written or read become empty results, so callers have to test for emptiness.
std::string BytesOf(Exiv2::Image& image) {
  Exiv2::BasicIo& io = image.io();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(buffer.pData_),
                     static_cast<size_t>(buffer.size_));
}

}  // namespace

std::string CameraJpeg(int width, int height, const CameraMetadata& metadata) {
  // The log level is global to libexiv2, so it stays muted after this call, for ReadMetadata too.
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  const std::string pixels = MarkedImage(width, height, ".jpg");
  const std::string thumbnail = MarkedImage(32, 24, ".jpg");
  if (pixels.empty() || thumbnail.empty()) return "";
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(pixels.data()),
        static_cast<long>(pixels.size()));
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = metadata.make;
    exif["Exif.Image.Model"] = metadata.model;
    // The uint16_t picks the overload that stores an unsigned short, the type EXIF gives
    // orientation.
    exif["Exif.Image.Orientation"] = uint16_t{6};
    exif["Exif.Image.Artist"] = metadata.artist;
    exif["Exif.Image.Copyright"] = metadata.copyright;
    exif["Exif.Image.ImageDescription"] = metadata.description;
    exif["Exif.Photo.DateTimeOriginal"] = metadata.date_taken;
    exif["Exif.Photo.OffsetTimeOriginal"] = metadata.offset;
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t{200};
    exif["Exif.Photo.LensModel"] = metadata.lens;
    Exiv2::DataValue note(Exiv2::undefined);
    note.read("80 97 110 97 115 111 110 105 99 0 0 0 1 0 2 0 3 0 4 0");
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    // Degrees, minutes and seconds as fractions: 60 + 23/60 + 24/3600 = 60.39.
    latitude.read("60/1 23/1 2400/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    Exiv2::URationalValue longitude;
    longitude.read("5/1 19/1 1200/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
    // Must precede setExifData, which copies the container; a thumbnail added later would miss the
    // image.
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte*>(thumbnail.data()),
        static_cast<long>(thumbnail.size()));
    image->setExifData(exif);

    Exiv2::XmpData xmp;
    Exiv2::XmpArrayValue subject(Exiv2::xmpBag);
    subject.read(metadata.xmp_keyword);
    xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &subject);
    xmp["Xmp.photoshop.City"] = metadata.xmp_city;
    image->setXmpData(xmp);

    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Headline"] = metadata.iptc_headline;
    image->setIptcData(iptc);
    // The setters only change the image object; this encodes the three blocks into its buffer,
    // which BytesOf then reads.
    image->writeMetadata();
    return BytesOf(*image);
  } catch (...) {
    return "";
  }
}

std::string WithMalformedExif(const std::string& jpeg) {
  // substr(2) throws on input of fewer than two bytes, so such input comes back unchanged.
  if (jpeg.size() < 2) return jpeg;
  // The explicit length keeps the two zero bytes, which a plain C string would lose.
  std::string payload("Exif\0\0", 6);
  // Little-endian TIFF header whose first directory lies far past the end.
  payload += std::string("II*\0\xF0\xFF\xFF\x7F", 8);
  // A directory of 0xFFFF entries that the bytes cannot hold.
  payload += std::string("\xFF\xFF", 2);
  // The fixed seed makes the garbage identical on each call; unsigned overflow wraps by
  // definition.
  uint32_t state = 12345;
  for (int i = 0; i < 600; ++i) {
    state = state * 1103515245u + 12345u;
    payload += static_cast<char>(state >> 24);
  }
  // The segment length counts its own two bytes but not the marker: 6 + 8 + 2 + 600 + 2 = 618,
  // written high byte first as 0x02 0x6A.
  const size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

std::map<std::string, std::string> ReadMetadata(const std::string& data) {
  std::map<std::string, std::string> found;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(data.data()),
        static_cast<long>(data.size()));
    image->readMetadata();
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      // A key that occurs more than once keeps its last value.
      found[datum.key()] = datum.toString();
    }
    for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
      found[datum.key()] = datum.toString();
    }
    for (const Exiv2::Iptcdatum& datum : image->iptcData()) {
      found[datum.key()] = datum.toString();
    }
  } catch (...) {
    // Drops entries gathered before the exception, so a failure never yields a partial map.
    found.clear();
  }
  return found;
}

}  // namespace platform::testing
