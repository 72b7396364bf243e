// Writing metadata into a preview and into an XMP sidecar: the photo's own
// blocks filtered to what a preview may carry, with the library's metadata
// over them, encoded by exiv2.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formats/photo_metadata.h"
#include "platform/formats/photo_metadata_exiv2.h"

namespace platform {
namespace {

// -- Texts.

// `text` as valid UTF-8 without the control characters XML refuses: every
// byte that starts no valid sequence becomes U+FFFD.
std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    }
    // A length still 0 marks a byte that cannot lead a sequence, such as a stray 0x80. The bound
    // is checked before the loop, so a sequence cut off by the end of the text is refused without
    // reading past it.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Least code point that needs each length, indexed by the length. It refuses overlong forms:
    // C0 AF decodes to 0x2F in two bytes, below 0x80. Surrogate halves and codes above 0x10FFFF
    // are refused with them.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kLeast[length] && code <= 0x10FFFF &&
            !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      // Only one byte is skipped, so decoding picks up again at the next one: E2 82 41 gives
      // U+FFFD twice and then "A". A bad byte grows to three here, so the result can be longer
      // than the input.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Other control characters are dropped with nothing in their place, so a text made of them
    // alone comes out empty.
    if (code >= 0x20 || code == '\t' || code == '\n' || code == '\r') {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// "YYYY:MM:DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS" of `date` at `offset`
// seconds east of UTC, and its fraction of a second in microseconds.
struct DateFields {
  std::tm tm{};
  // From 0 to 999999 as FieldsOf fills it, also for dates before 1970.
  int64_t micros = 0;
};

// Shifts the moment by the offset and breaks it down as if it were UTC, which gives the wall clock
// at that offset without touching the process's time zone. The result does not record the offset;
// callers write it out themselves.
DateFields FieldsOf(Date date, int offset_seconds) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const int64_t since =
      duration_cast<microseconds>(date.time_since_epoch()).count() +
      static_cast<int64_t>(offset_seconds) * 1000000;
  int64_t seconds = since / 1000000;
  int64_t micros = since % 1000000;
  // Division rounds toward zero, so a moment before 1970 leaves a negative remainder. For -1.5 s,
  // seconds is -1 and micros -500000; borrowing a second makes them -2 and 500000, which is
  // 23:59:58.5 on the last day of 1969.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  DateFields fields;
  const time_t t = static_cast<time_t>(seconds);
  gmtime_r(&t, &fields.tm);
  fields.micros = micros;
  return fields;
}

// `format` must take six ints in the order year, month, day, hour, minute, second. std::tm counts
// years from 1900 and months from 0, hence the additions.
std::string Formatted(const std::tm& tm, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string ExifDateText(const DateFields& fields) {
  return Formatted(fields.tm, "%04d:%02d:%02d %02d:%02d:%02d");
}

std::string XmpDateText(const DateFields& fields) {
  return Formatted(fields.tm, "%04d-%02d-%02dT%02d:%02d:%02d");
}

// "+HH:MM" of an offset east of UTC.
std::string OffsetText(int offset_seconds) {
  // The sign is written separately, so the division works on the absolute value: -12600 gives 210
  // minutes and "-03:30". Seconds beyond a whole minute are dropped.
  const int minutes = std::abs(offset_seconds) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d",
                offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

// The offset of the process's local time at `date`, which dates without
// one of their own are written in.
int LocalOffset(Date date) {
  const time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  // tm_gmtoff is the offset in force at that moment, daylight saving included, so a summer and a
  // winter date can get different ones.
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff);
}

// -- What a preview keeps of the file's own metadata.

// IFD0 tags that describe the photo rather than the file's layout.
bool IsKeptImageTag(uint16_t tag) {
  // A tag not listed is dropped. Orientation is not listed because SetEncoding writes its own
  // value for the preview.
  switch (tag) {
    case 0x010e:  // ImageDescription
    case 0x010f:  // Make
    case 0x0110:  // Model
    case 0x011a:  // XResolution
    case 0x011b:  // YResolution
    case 0x0128:  // ResolutionUnit
    case 0x0131:  // Software
    case 0x0132:  // DateTime
    case 0x013b:  // Artist
    case 0x0213:  // YCbCrPositioning
    case 0x4746:  // Rating
    case 0x4749:  // RatingPercent
    case 0x8298:  // Copyright
    case 0x9c9b:  // XPTitle
    case 0x9c9c:  // XPComment
    case 0x9c9d:  // XPAuthor
    case 0x9c9e:  // XPKeywords
    case 0x9c9f:  // XPSubject
      return true;
    default:
      return false;
  }
}

// Exif IFD tags a preview leaves out: the maker note, sensor data, and what
// the encoding sets anew.
bool IsDroppedPhotoTag(uint16_t tag) {
  // The reverse of IsKeptImageTag: a tag not listed here is kept. SetEncoding writes ColorSpace
  // and the two pixel dimensions again from the preview itself.
  switch (tag) {
    case 0x927c:  // MakerNote
    case 0x8828:  // OECF
    case 0xa001:  // ColorSpace
    case 0xa002:  // PixelXDimension
    case 0xa003:  // PixelYDimension
    case 0xa005:  // InteroperabilityTag
    case 0xa20c:  // SpatialFrequencyResponse
    case 0xa302:  // CFAPattern
    case 0xa40b:  // DeviceSettingDescription
      return true;
    default:
      return false;
  }
}

// The group decides which rule applies, but the size limit comes first, so an oversized value is
// dropped whatever its group.
bool IsKeptExif(const Exiv2::Exifdatum& datum, bool keep_location) {
  if (datum.size() > static_cast<long>(kMaxPreviewValueBytes)) return false;
  const std::string group = datum.groupName();
  if (group == "Image") return IsKeptImageTag(datum.tag());
  if (group == "Photo") return !IsDroppedPhotoTag(datum.tag());
  if (group == "Iop") return true;
  if (group == "GPSInfo") return keep_location;
  // Thumbnail (IFD1), the maker notes' own groups, sub-images.
  return false;
}

bool StartsWithAny(const std::string& key,
                   std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Matching by prefix also takes in the nested keys of a structure, such as the fields below
// LocationShown. The filter and PreviewWouldCarryPlace both ask this function, so they agree on
// what counts as a place.
bool IsPlaceXmpKey(const std::string& key) {
  return StartsWithAny(
      key,
      {"Xmp.exif.GPS", "Xmp.photoshop.City", "Xmp.photoshop.State",
       "Xmp.photoshop.Country", "Xmp.iptc.Location", "Xmp.iptc.CountryCode",
       "Xmp.iptcExt.LocationCreated", "Xmp.iptcExt.LocationShown"});
}

namespace {

// A key must pass each step in turn: the size limit, an admitted namespace, the exceptions within
// those namespaces, the shorter list for TIFF, and last the place rule.
bool IsKeptXmp(const Exiv2::Xmpdatum& datum, bool keep_location) {
  if (datum.size() > static_cast<long>(kMaxPreviewValueBytes)) return false;
  const std::string key = datum.key();
  // Descriptions of the photo: Dublin Core, basic, rights, Photoshop's and
  // IPTC's, Lightroom's keywords, EXIF's and its additions.
  if (!StartsWithAny(key,
                     {"Xmp.dc.", "Xmp.xmp.", "Xmp.xmpRights.", "Xmp.photoshop.",
                      "Xmp.iptc.", "Xmp.iptcExt.", "Xmp.lr.", "Xmp.exif.",
                      "Xmp.exifEX.", "Xmp.aux.", "Xmp.tiff."})) {
    return false;
  }
  // Exceptions to the namespaces admitted above. The pixel sizes and colour space belong to the
  // source file's image, not the preview's, and MetadataDate is left for ApplyLibrary to set from
  // the library's own modification time.
  if (StartsWithAny(key, {"Xmp.xmp.Thumbnails", "Xmp.xmp.MetadataDate",
                          "Xmp.exif.PixelXDimension",
                          "Xmp.exif.PixelYDimension", "Xmp.exif.ColorSpace",
                          "Xmp.exif.NativeDigest", "Xmp.tiff.NativeDigest",
                          "Xmp.iptcExt.PersonInImageWDetails"})) {
    return false;
  }
  // The layout of the file's own pixels.
  if (key.starts_with("Xmp.tiff.") &&
      !StartsWithAny(key,
                     {"Xmp.tiff.Make", "Xmp.tiff.Model", "Xmp.tiff.Software",
                      "Xmp.tiff.Artist", "Xmp.tiff.Copyright",
                      "Xmp.tiff.ImageDescription", "Xmp.tiff.DateTime"})) {
    return false;
  }
  return keep_location || !IsPlaceXmpKey(key);
}

void DecodeSourceExif(const std::string& block, bool keep_location,
                      Exiv2::ExifData& exif) {
  if (block.empty()) return;
  // Decoding goes into a set of its own, so a block that fails halfway leaves `exif` as it was.
  Exiv2::ExifData found;
  try {
    Exiv2::ExifParser::decode(
        found, reinterpret_cast<const Exiv2::byte*>(block.data()),
        static_cast<uint32_t>(block.size()));
  } catch (...) {
    return;  // a malformed block: none of it
  }
  for (const Exiv2::Exifdatum& datum : found) {
    if (IsKeptExif(datum, keep_location)) exif.add(datum);
  }
}

void DecodeSourceXmp(const SourceMetadata& source, bool keep_location,
                     Exiv2::XmpData& xmp) {
  Exiv2::XmpData found;
  if (!source.xmp.empty()) {
    try {
      // Failure can come as a nonzero result as well as an exception. Either way the partial
      // result is cleared, and the IPTC record below can still fill the set.
      if (Exiv2::XmpParser::decode(found, source.xmp) != 0) found.clear();
    } catch (...) {
      found.clear();
    }
  }
  if (!source.iptc.empty()) {
    try {
      const auto* data =
          reinterpret_cast<const Exiv2::byte*>(source.iptc.data());
      const Exiv2::byte* record = nullptr;
      uint32_t header = 0;
      uint32_t size = 0;
      // The block is a run of Photoshop image resources. On success `record` points at the IPTC
      // resource, whose data starts `header` bytes further on and runs for `size` bytes; that end
      // is checked against the block before anything is decoded.
      if (Exiv2::Photoshop::locateIptcIrb(data,
                                          static_cast<long>(source.iptc.size()),
                                          &record, &header, &size) == 0 &&
          record != nullptr &&
          record + header + size <= data + source.iptc.size()) {
        Exiv2::IptcData iptc;
        if (Exiv2::IptcParser::decode(iptc, record + header, size) == 0) {
          // What the XMP already says wins over the older record.
          Exiv2::XmpData from_iptc;
          // Converted into a separate set so that each key can be compared with the XMP. A key
          // found there keeps its XMP value whole: keywords from the two are not merged.
          Exiv2::copyIptcToXmp(iptc, from_iptc);
          for (const Exiv2::Xmpdatum& datum : from_iptc) {
            if (found.findKey(Exiv2::XmpKey(datum.key())) == found.end()) {
              found.add(datum);
            }
          }
        }
      }
    } catch (...) {
      // A malformed record adds nothing.
    }
  }
  // Filtering waits until both sources are merged, so a city that came from the IPTC record falls
  // under `keep_location` just as one from the XMP does.
  for (const Exiv2::Xmpdatum& datum : found) {
    if (IsKeptXmp(datum, keep_location)) xmp.add(datum);
  }
}

// -- The library's metadata.

void SetXmpText(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
  // The key is created when missing; otherwise its old value is replaced.
  Exiv2::XmpTextValue value(text);
  xmp[key].setValue(&value);
}

// The old entry is erased first because add() appends without looking for the same key. Its other
// languages go with it: a file's title in German does not stay beside the library's x-default one.
void SetLangAlt(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
  Exiv2::XmpData::iterator old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::LangAltValue value;
  // Set in the map directly, since read() would take a text that starts with "lang=" as naming a
  // language.
  value.value_["x-default"] = text;
  xmp.add(Exiv2::XmpKey(key), &value);
}

void SetBag(Exiv2::XmpData& xmp, const char* key,
            const std::vector<std::string>& items) {
  Exiv2::XmpData::iterator old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::XmpArrayValue value(Exiv2::xmpBag);
  // Each read() appends one item to the array. Cleaning a text that LibraryList has already
  // cleaned changes nothing.
  for (const std::string& item : items) value.read(CleanText(item));
  xmp.add(Exiv2::XmpKey(key), &value);
}

void EraseExifGroup(Exiv2::ExifData& exif, const std::string& group) {
  for (auto it = exif.begin(); it != exif.end();) {
    // erase() returns the entry after the removed one; stepping on from the erased iterator would
    // be invalid.
    it = it->groupName() == group ? exif.erase(it) : std::next(it);
  }
}

void EraseXmpPrefix(Exiv2::XmpData& xmp, std::string_view prefix) {
  for (auto it = xmp.begin(); it != xmp.end();) {
    it = it->key().starts_with(prefix) ? xmp.erase(it) : std::next(it);
  }
}

// An unsigned rational of degrees, minutes and seconds (to 1/10000 s).
std::string GpsRationals(double degrees) {
  // The sign is dropped because these rationals are unsigned; SetPlace puts the hemisphere in the
  // Ref tags. For 48.8584, d is 48, rest is 51.504, m is 51, and the remaining 30.24 s give "48/1
  // 51/1 302400/10000".
  const double whole = std::fabs(degrees);
  const int d = static_cast<int>(whole);
  const double rest = (whole - d) * 60;
  const int m = static_cast<int>(rest);
  const int64_t s = std::llround((rest - m) * 60 * 10000);
  return std::to_string(d) + "/1 " + std::to_string(m) + "/1 " +
         std::to_string(s) + "/10000";
}

// XMP's "DDD,MM.mmmmmmX" of a coordinate.
std::string XmpCoordinate(double degrees, char positive, char negative) {
  // The letter carries the sign: latitude -33.8568 has 33 whole degrees and 0.8568 * 60 minutes,
  // giving "33,51.408000S".
  const double whole = std::fabs(degrees);
  const int d = static_cast<int>(whole);
  char text[48];
  std::snprintf(text, sizeof text, "%d,%.6f%c", d, (whole - d) * 60,
                degrees < 0 ? negative : positive);
  return text;
}

// One coordinate without the other is no place, nor is a pair outside the range of degrees.
// SetPlace reads both values unchecked and relies on this having returned true.
bool HasPlace(const AssetMetadata& library) {
  return library.latitude && library.longitude &&
         std::isfinite(*library.latitude) &&
         std::isfinite(*library.longitude) &&
         std::fabs(*library.latitude) <= 90 &&
         std::fabs(*library.longitude) <= 180;
}

void SetPlace(const AssetMetadata& library, Exiv2::ExifData* exif,
              Exiv2::XmpData& xmp) {
  const double latitude = *library.latitude;
  const double longitude = *library.longitude;
  // The file's GPS fields are removed as a group, here and in the EXIF below, so that an altitude
  // or direction from the file's own position does not end up beside the library's coordinates.
  EraseXmpPrefix(xmp, "Xmp.exif.GPS");
  SetXmpText(xmp, "Xmp.exif.GPSVersionID", "2.2.0.0");
  SetXmpText(xmp, "Xmp.exif.GPSLatitude", XmpCoordinate(latitude, 'N', 'S'));
  SetXmpText(xmp, "Xmp.exif.GPSLongitude", XmpCoordinate(longitude, 'E', 'W'));
  // The sidecar has no EXIF block, so its place is complete with the XMP fields.
  if (exif == nullptr) return;
  EraseExifGroup(*exif, "GPSInfo");
  // EXIF stores the version as four bytes, where XMP spells it as text with dots.
  Exiv2::DataValue version(Exiv2::unsignedByte);
  version.read("2 2 0 0");
  exif->add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &version);
  (*exif)["Exif.GPSInfo.GPSLatitudeRef"] = latitude < 0 ? "S" : "N";
  Exiv2::URationalValue lat;
  lat.read(GpsRationals(latitude));
  exif->add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
  (*exif)["Exif.GPSInfo.GPSLongitudeRef"] = longitude < 0 ? "W" : "E";
  Exiv2::URationalValue lon;
  lon.read(GpsRationals(longitude));
  exif->add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
}

// A library text, or nothing when it is empty or (in a preview, where
// `limit` is set) too long to carry.
std::optional<std::string> LibraryText(const std::optional<std::string>& text,
                                       bool limit) {
  if (!text || text->empty()) return std::nullopt;
  // The limit is tested on the cleaned text, which can be longer than the original. A text over it
  // is left out whole, not cut, and the caller then leaves the file's own value in place.
  std::string clean = CleanText(*text);
  if (clean.empty() || (limit && clean.size() > kMaxPreviewValueBytes)) {
    return std::nullopt;
  }
  return clean;
}

std::vector<std::string> LibraryList(const std::vector<std::string>& items,
                                     bool limit) {
  std::vector<std::string> out;
  size_t total = 0;
  for (const std::string& item : items) {
    std::optional<std::string> clean = LibraryText(item, limit);
    if (!clean) continue;
    total += clean->size();
    // The limit covers the list as a whole. The first item to pass it ends the list, even if a
    // later, shorter one would still fit; an item too long by itself was skipped above without
    // being counted.
    if (limit && total > kMaxPreviewValueBytes) break;
    out.push_back(std::move(*clean));
  }
  return out;
}

// The library's metadata over `xmp` and, for a preview, `exif`; `limit`
// leaves out what a preview cannot carry, `place` says whether the place
// goes in.
void ApplyLibrary(const AssetMetadata& library, bool limit, bool place,
                  Exiv2::ExifData* exif, Exiv2::XmpData& xmp) {
  // A field the library lacks is not touched, so what the file said about it stays. The setters
  // replace what they find, so applying the same library twice to one `xmp` gives the same result
  // as once.
  if (std::optional<std::string> title = LibraryText(library.title, limit)) {
    SetLangAlt(xmp, "Xmp.dc.title", *title);
  }
  if (std::optional<std::string> caption =
          LibraryText(library.caption, limit)) {
    SetLangAlt(xmp, "Xmp.dc.description", *caption);
    if (exif != nullptr) (*exif)["Exif.Image.ImageDescription"] = *caption;
  }
  if (std::vector<std::string> keywords = LibraryList(library.keywords, limit);
      !keywords.empty()) {
    SetBag(xmp, "Xmp.dc.subject", keywords);
  }
  if (std::vector<std::string> people = LibraryList(library.people, limit);
      !people.empty()) {
    SetBag(xmp, "Xmp.iptcExt.PersonInImage", people);
  }
  // A favourite is written as five stars over any rating from the file; a photo that is not a
  // favourite keeps the file's rating.
  if (library.favorite) {
    SetXmpText(xmp, "Xmp.xmp.Rating", "5");
    if (exif != nullptr) (*exif)["Exif.Image.Rating"] = uint16_t{5};
  }
  if (library.date_taken) {
    const int offset =
        library.utc_offset_seconds.value_or(LocalOffset(*library.date_taken));
    const DateFields fields = FieldsOf(*library.date_taken, offset);
    // XMP holds time and offset in one text, EXIF in two tags. With an offset of 7200, 10:00:00
    // UTC on 1 July 2024 becomes "2024-07-01T12:00:00+02:00".
    const std::string xmp_date = XmpDateText(fields) + OffsetText(offset);
    SetXmpText(xmp, "Xmp.photoshop.DateCreated", xmp_date);
    SetXmpText(xmp, "Xmp.exif.DateTimeOriginal", xmp_date);
    if (exif != nullptr) {
      (*exif)["Exif.Photo.DateTimeOriginal"] = ExifDateText(fields);
      (*exif)["Exif.Photo.OffsetTimeOriginal"] = OffsetText(offset);
      // The tag holds the digits after the decimal point, so milliseconds need leading zeros:
      // 45000 microseconds give "45", padded to "045". Unpadded it would read as 0.45 s.
      const std::string micros = std::to_string(fields.micros / 1000);
      (*exif)["Exif.Photo.SubSecTimeOriginal"] =
          std::string(3 - std::min<size_t>(3, micros.size()), '0') + micros;
    }
  }
  // When `place` is false in a preview, the source filters were given the same answer, so GPS
  // fields come from neither side.
  if (place && HasPlace(library)) SetPlace(library, exif, xmp);
  if (std::optional<std::string> date = MetadataDateText(library)) {
    SetXmpText(xmp, "Xmp.xmp.MetadataDate", *date);
  }
}

// A video's creation date as the date taken, in UTC.
void ApplyVideoDate(Date created, Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
  // Runs before ApplyLibrary, which writes these same keys, so a date taken in the library
  // replaces the video's.
  const DateFields fields = FieldsOf(created, 0);
  exif["Exif.Photo.DateTimeOriginal"] = ExifDateText(fields);
  exif["Exif.Photo.OffsetTimeOriginal"] = OffsetText(0);
  SetXmpText(xmp, "Xmp.photoshop.DateCreated", XmpDateText(fields) + "Z");
}

// The fields every preview's EXIF gives anew: upright, sRGB, its size.
void SetEncoding(Exiv2::Image& image, Exiv2::ExifData& exif) {
  // The integer type chooses the EXIF type written: uint16_t gives SHORT and uint32_t LONG.
  exif["Exif.Image.Orientation"] = uint16_t{1};
  exif["Exif.Photo.ColorSpace"] = uint16_t{1};
  exif["Exif.Photo.PixelXDimension"] =
      static_cast<uint32_t>(std::max(0, image.pixelWidth()));
  exif["Exif.Photo.PixelYDimension"] =
      static_cast<uint32_t>(std::max(0, image.pixelHeight()));
}

std::optional<std::string> Written(const std::string& jpeg,
                                   const Exiv2::ExifData& exif,
                                   const Exiv2::XmpData& xmp) {
  try {
    std::unique_ptr<Exiv2::Image> image = OpenExiv2Image(jpeg);
    if (image == nullptr || image->imageType() != Exiv2::ImageType::jpeg) {
      return std::nullopt;
    }
    // Must come before SetEncoding, which takes the pixel size that this call finds in the JPEG.
    image->readMetadata();
    // A copy, because the caller may pass the same `exif` again for its next attempt.
    Exiv2::ExifData with_encoding = exif;
    SetEncoding(*image, with_encoding);
    image->setExifData(with_encoding);
    image->setXmpData(xmp);
    // Without this, writeMetadata would write back an IPTC record that the JPEG already held.
    image->clearIptcData();
    image->writeMetadata();
    return Exiv2ImageBytes(*image);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string WithPreviewMetadata(const std::string& jpeg,
                                const SourceMetadata* source,
                                const AssetMetadata& library,
                                bool keep_location) {
  // Sources are applied from weakest to strongest: the photo's own blocks, a video's creation
  // date, then the library. With a null `source` only the library's metadata goes in.
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  try {
    EnsureExiv2Initialized();
    if (source != nullptr) {
      DecodeSourceExif(source->exif, keep_location, exif);
      DecodeSourceXmp(*source, keep_location, xmp);
      if (source->video_created) {
        ApplyVideoDate(*source->video_created, exif, xmp);
      }
    }
    ApplyLibrary(library, /*limit=*/true, keep_location, &exif, xmp);
  } catch (...) {
    // Whatever was gathered before the failure is written.
  }
  // All of it; else without the XMP (a packet over one segment's room);
  // else the encoding's own fields alone.
  if (std::optional<std::string> out = Written(jpeg, exif, xmp)) return *out;
  if (std::optional<std::string> out = Written(jpeg, exif, {})) return *out;
  if (std::optional<std::string> out = Written(jpeg, {}, {})) return *out;
  // The preview comes back as it was, so failing to write metadata does not cost the caller the
  // picture.
  return jpeg;
}

std::optional<std::string> LibraryXmpSidecar(const AssetMetadata& library) {
  try {
    EnsureExiv2Initialized();
    Exiv2::XmpData xmp;
    AssetMetadata without_date = library;
    // The first pass runs without the modification time, which would add a MetadataDate and keep
    // `xmp` from being empty. A library entry with nothing else to say therefore gives no sidecar.
    without_date.modified.reset();
    ApplyLibrary(without_date, /*limit=*/false, /*place=*/true, nullptr, xmp);
    if (xmp.empty()) return std::nullopt;
    // The second pass adds MetadataDate and writes the other fields again with the same values.
    ApplyLibrary(library, /*limit=*/false, /*place=*/true, nullptr, xmp);
    std::string packet;
    // An XML declaration must stand at the very start of a document, so the packet is encoded
    // without its wrapper and the declaration is put before it.
    if (Exiv2::XmpParser::encode(packet, xmp,
                                 Exiv2::XmpParser::omitPacketWrapper |
                                     Exiv2::XmpParser::useCompactFormat) != 0) {
      return std::nullopt;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + packet;
  } catch (...) {
    return std::nullopt;
  }
}

bool PreviewWouldCarryPlace(const SourceMetadata& source,
                            const AssetMetadata& library) {
  // A valid place in the library settles the answer without decoding the source's blocks.
  if (HasPlace(library)) return true;
  // What the writer keeps of the photo's own blocks, place included.
  try {
    EnsureExiv2Initialized();
    Exiv2::ExifData exif;
    // The writer's own decoding and filtering are used, so the answer follows its rules.
    // `keep_location` must be true here, or the filter would remove the very fields being looked
    // for.
    DecodeSourceExif(source.exif, /*keep_location=*/true, exif);
    for (const Exiv2::Exifdatum& datum : exif) {
      if (datum.groupName() == "GPSInfo") return true;
    }
    Exiv2::XmpData xmp;
    DecodeSourceXmp(source, /*keep_location=*/true, xmp);
    for (const Exiv2::Xmpdatum& datum : xmp) {
      if (IsPlaceXmpKey(datum.key())) return true;
    }
  } catch (...) {
    // What cannot be read is not written either.
  }
  return false;
}

bool HoldsMetadata(const AssetMetadata& library) {
  // Tests only whether a field is set, more loosely than what gets written: an empty title, a lone
  // latitude or a modification time by itself counts here, yet none of them alone yields a
  // sidecar.
  return library.title || library.caption || !library.keywords.empty() ||
         library.favorite || !library.people.empty() || library.date_taken ||
         library.latitude || library.longitude || library.modified;
}

std::optional<std::string> MetadataDateText(const AssetMetadata& library) {
  if (!library.modified) return std::nullopt;
  const DateFields fields = FieldsOf(*library.modified, 0);
  char micros[16];
  // Six digits with leading zeros keep the fraction's value: 5 microseconds become ".000005". The
  // fields were taken at offset 0, which the closing "Z" states.
  std::snprintf(micros, sizeof micros, ".%06lld",
                static_cast<long long>(fields.micros));
  return XmpDateText(fields) + micros + "Z";
}

}  // namespace platform
