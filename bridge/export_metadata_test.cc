// Tests of the metadata the bridge's exports carry: previews of a camera's
// photos read back with exiv2 and with exiftool (an independent reader), the
// place kept only with PHOTOS_EXPORT_KEEP_LOCATION, the library's metadata in
// previews and sidecars, sidecars of a folder library copied, and previews
// made stale by the library's metadata.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/bridge_test_util.h"
#include "bridge/photokit_bridge.h"
#include "platform/library/folder_library.h"
#include "platform/testing/camera_photo.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using platform::testing::CameraJpeg;
using platform::testing::CameraMetadata;
using platform::testing::ReadMetadata;

// What exiftool prints for `tags` ("-Make -GPSLatitude"...) of `path`, one
// value a line, tags it does not find left out.
std::string Exiftool(const std::string& tags, const std::string& path) {
  // Three -s options print bare values without tag names, and -n turns off the readable forms, so
  // an orientation comes back as 1 and a latitude as a decimal number. The path stands between
  // single quotes and so must hold none itself.
  const std::string command =
      "exiftool -s -s -s -n " + tags + " '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // This text equals no expected value, so a pipe that cannot be opened fails the comparison even
  // where an empty answer is wanted.
  if (pipe == nullptr) return "(no exiftool)";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The inode number tells a kept output from a new file put under the same name, which the path
// alone cannot show. A file that cannot be examined gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Gives each test its own temporary root with a library folder and an output folder. No library is
// installed in SetUp, so a test or a derived fixture picks the kind it needs.
class MetadataExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumaroll_export_metadata_test.XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array, and root_ is
    // taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    pictures_ = root_ + "/Pictures";
    out_ = root_ + "/out";
    fs::create_directories(pictures_ + "/Album");
    fs::create_directories(out_);
  }
  void TearDown() override {
    // The shared library is let go before the folder it reads from is deleted.
    platform::SetSharedLibraryForTesting(nullptr);
    fs::remove_all(root_);
  }

  void UseFolderLibrary() {
    platform::SetSharedLibraryForTesting(
        std::make_shared<platform::FolderLibrary>(pictures_));
  }

  // Writes Album/`name`; answers its path.
  std::string Put(const std::string& name, const std::string& data) {
    EXPECT_FALSE(data.empty()) << name;
    const std::string path = pictures_ + "/Album/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before an export reads it.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // Exports the preview of `id` at index 0 with `flags`; its path, or "".
  std::string Preview(const std::string& id, int flags) {
    rapidjson::Document doc = Parse(Take(photos_export_preview_with_flags_json(
        id.c_str(), out_.c_str(), 256, 0, flags)));
    // A failure document is an object too, with "error" in place of "filename", so the member has
    // to be looked for before it is read.
    if (!doc.IsObject() || !doc.HasMember("filename")) {
      ADD_FAILURE() << "no preview of " << id;
      return "";
    }
    return out_ + "/" + doc["filename"].GetString();
  }

  // Answers the path the export reports, not one built from the photo's name: when the plain name
  // is taken, the file gets an index prefix.
  std::string Original(const std::string& id, int index, int flags) {
    rapidjson::Document doc = Parse(Take(photos_export_original_with_flags_json(
        id.c_str(), out_.c_str(), index, flags)));
    if (!doc.IsObject() || !doc.HasMember("filename")) {
      ADD_FAILURE() << "no original of " << id;
      return "";
    }
    return out_ + "/" + doc["filename"].GetString();
  }

  std::string root_;
  std::string pictures_;
  std::string out_;
};

TEST_F(MetadataExportTest, PreviewCarriesTheCamerasMetadataReadByExiftool) {
  UseFolderLibrary();
  Put("camera.jpg", CameraJpeg(800, 600));
  // CameraJpeg without a metadata argument is expected to write these same default values, so the
  // expectations are read from here.
  const CameraMetadata camera;
  const std::string plain = Preview("Album/camera.jpg", 0);
  // The values come in the order the tags are asked for. With -n an exposure of 1/250 s prints as
  // 0.004.
  EXPECT_EQ(
      Exiftool("-Make -Model -LensModel -DateTimeOriginal "
               "-OffsetTimeOriginal -Copyright -Orientation -ExposureTime",
               plain),
      camera.make + "\n" + camera.model + "\n" + camera.lens +
          "\n2023:07:14 18:42:07\n+02:00\n" + camera.copyright +
          "\n1\n0.004\n");
  // Tags that are missing print nothing, so one of these left in the preview would break the
  // match. The city counts as part of the place, as do the coordinates: both return with the
  // location flag below.
  EXPECT_EQ(Exiftool("-GPSLatitude -GPSLongitude -MakerNoteUnknownText "
                     "-ThumbnailImage -City",
                     plain),
            "");
  const std::string located =
      Preview("Album/camera.jpg", PHOTOS_EXPORT_KEEP_LOCATION);
  EXPECT_EQ(Exiftool("-GPSLatitude -GPSLongitude -City", located),
            "60.39\n5.32\nBergen\n");
  // Without the flag the pixels are all that differs.
  EXPECT_EQ(ReadMetadata(platform::testing::FileContents(plain))
                .count("Exif.Image.Make"),
            1u);
}

TEST_F(MetadataExportTest, HostileMetadataNeverFailsTheExport) {
  UseFolderLibrary();
  CameraMetadata huge;
  // 1 << 20 is 1,048,576 bytes, while a JPEG segment has a 16-bit length and cannot reach 64 KiB,
  // so this description cannot fit in one segment.
  huge.description = std::string(1 << 20, 'd');
  CameraMetadata invalid;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 does not continue it, and 0xFF occurs nowhere
  // in UTF-8. The make below breaks off after two bytes of a three-byte sequence.
  invalid.description = "\xC3\x28\xFF";
  invalid.make = "\xE2\x82";
  Put("huge.jpg", CameraJpeg(400, 300, huge));
  Put("invalid.jpg", CameraJpeg(400, 300, invalid));
  Put("malformed.jpg", platform::testing::WithMalformedExif(
                           platform::testing::MarkedImage(400, 300, ".jpg")));
  for (const char* id :
       {"Album/huge.jpg", "Album/invalid.jpg", "Album/malformed.jpg"}) {
    SCOPED_TRACE(id);
    const std::string path = Preview(id, 0);
    const auto decoded =
        platform::testing::DecodeImage(platform::testing::FileContents(path));
    ASSERT_TRUE(decoded.has_value());
    // The 400 x 300 photo scaled into the box of 256 is 256 x 192, so the longer side shows that
    // the photo was really rendered.
    EXPECT_EQ(std::max(decoded->width, decoded->height), 256);
  }
  // The oversized description is dropped, the rest kept.
  const auto keys = ReadMetadata(
      platform::testing::FileContents(out_ + "/0000_Album_huge.jpg.jpg"));
  EXPECT_EQ(keys.count("Exif.Image.ImageDescription"), 0u);
  EXPECT_EQ(keys.at("Exif.Image.Model"), huge.model);
}

// Covers both ways a sidecar can be named beside the photo, by replacing the extension or by
// adding to it, and a photo with none. The copy is named after the exported file plus ".xmp" in
// either case.
TEST_F(MetadataExportTest, FolderSidecarsTravelWithTheirOriginals) {
  UseFolderLibrary();
  const std::string one = Put("IMG_0001.JPG", CameraJpeg(64, 48));
  const std::string two = Put("IMG_0002.JPG", CameraJpeg(64, 48));
  Put("IMG_0003.JPG", CameraJpeg(64, 48));
  std::ofstream(pictures_ + "/Album/IMG_0001.xmp") << "<x:xmpmeta one/>";
  std::ofstream(pictures_ + "/Album/IMG_0002.JPG.xmp") << "<x:xmpmeta two/>";
  const std::string first = Original("Album/IMG_0001.JPG", 0, 0);
  EXPECT_FALSE(fs::exists(first + ".xmp"));
  // Frees the plain name. Left in place, this file would push the next export without the update
  // flag to "0000_IMG_0001.JPG", and the fixed names checked below would not match.
  fs::remove(first);
  for (int flags :
       {PHOTOS_EXPORT_SIDECAR, PHOTOS_EXPORT_SIDECAR | PHOTOS_EXPORT_UPDATE}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(platform::testing::FileContents(
                  Original("Album/IMG_0001.JPG", 0, flags) + ".xmp"),
              "<x:xmpmeta one/>");
    EXPECT_EQ(platform::testing::FileContents(
                  Original("Album/IMG_0002.JPG", 1, flags) + ".xmp"),
              "<x:xmpmeta two/>");
    EXPECT_FALSE(fs::exists(Original("Album/IMG_0003.JPG", 2, flags) + ".xmp"));
    // The originals themselves are byte-exact.
    EXPECT_EQ(platform::testing::FileContents(out_ + "/IMG_0001.JPG"),
              platform::testing::FileContents(one));
    EXPECT_EQ(platform::testing::FileContents(out_ + "/IMG_0002.JPG"),
              platform::testing::FileContents(two));
    // Clears the outputs of the first pass, so that the sidecars found in the update pass were
    // written by it and are not leftovers.
    if (flags == PHOTOS_EXPORT_SIDECAR) {
      for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG",
                               "IMG_0001.JPG.xmp", "IMG_0002.JPG.xmp"}) {
        fs::remove(out_ + "/" + name);
      }
    }
  }
}

// Sets the library's metadata against the camera's own in the same photo. Date and place differ
// between the two, so a test can tell which source an output was filled from.
class LibraryMetadataTest : public MetadataExportTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because Put writes into the folder it creates.
    MetadataExportTest::SetUp();
    photo_ = Put("boats.jpg", CameraJpeg(600, 400));
    metadata_.title = "Evening boats";
    metadata_.caption = "Back from the islands";
    metadata_.keywords = {"sea", "Norway"};
    metadata_.favorite = true;
    metadata_.people = {"Ann Example", "Björn"};
    // This is 09:30:00 UTC on 15 July 2023. With the offset of 7200 seconds the local time is
    // 11:30:00, the value the tests expect.
    metadata_.date_taken = platform::Date(std::chrono::seconds(1689413400));
    metadata_.utc_offset_seconds = 7200;
    metadata_.latitude = 59.9139;
    metadata_.longitude = 10.7522;
    metadata_.modified = platform::Date(std::chrono::seconds(1700000000));
    Install(metadata_);
  }

  // A library whose one asset "B" is the photo with `metadata`.
  void Install(const platform::AssetMetadata& metadata) {
    library_ = std::make_shared<platform::MemoryLibrary>();
    auto album = library_->AddAlbum({"A", "Album"});
    platform::MemoryLibrary::AssetSpec details;
    details.id = "B";
    // A path and not bytes in memory: the file has a modification time, which an update needs to
    // take an output as current.
    details.data.path = photo_;
    details.metadata = metadata;
    platform::MemoryLibrary::ResourceSpec resource;
    resource.original_filename = "boats.jpg";
    resource.data.path = photo_;
    details.resources.push_back(resource);
    library_->AddAsset(album, details);
    platform::SetSharedLibraryForTesting(library_);
  }

  std::string photo_;
  platform::AssetMetadata metadata_;
  std::shared_ptr<platform::MemoryLibrary> library_;
};

TEST_F(LibraryMetadataTest, PreviewCarriesTheLibrarysMetadata) {
  const std::string preview = Preview("B", 0);
  // A favorite becomes a rating of 5, and lists print joined by a comma and a space. The make
  // comes from the camera, since the library has none to offer.
  EXPECT_EQ(Exiftool("-XMP-dc:Title -XMP-dc:Description -XMP-dc:Subject "
                     "-XMP-iptcExt:PersonInImage -XMP-xmp:Rating "
                     "-EXIF:DateTimeOriginal -EXIF:Make",
                     preview),
            "Evening boats\nBack from the islands\nsea, Norway\n"
            "Ann Example, Björn\n5\n2023:07:15 11:30:00\n" +
                CameraMetadata().make + "\n");
  EXPECT_EQ(Exiftool("-GPSLatitude", preview), "");
  // With the flag, the library's coordinates win over the 60.39 and 5.32 in the photo itself.
  EXPECT_EQ(Exiftool("-GPSLatitude -GPSLongitude",
                     Preview("B", PHOTOS_EXPORT_KEEP_LOCATION)),
            "59.9139\n10.7522\n");
}

TEST_F(LibraryMetadataTest, SidecarIsXmpThatExiftoolReads) {
  const std::string original = Original("B", 0, PHOTOS_EXPORT_SIDECAR);
  // The library's metadata goes into the sidecar alone; the exported photo keeps its bytes.
  EXPECT_EQ(platform::testing::FileContents(original),
            platform::testing::FileContents(photo_));
  // The place is in the sidecar although the location flag was not given: that flag governs
  // previews. The date here carries its offset too.
  EXPECT_EQ(Exiftool("-XMP-dc:Title -XMP-dc:Subject -XMP-iptcExt:PersonInImage "
                     "-XMP-xmp:Rating -XMP-photoshop:DateCreated -GPSLatitude "
                     "-GPSLongitude",
                     original + ".xmp"),
            "Evening boats\nsea, Norway\nAnn Example, Björn\n5\n"
            "2023:07:15 11:30:00+02:00\n59.9139\n10.7522\n");
  // Without the flag, no sidecar.
  fs::remove(original + ".xmp");
  // The plain name is still taken by the first export, so this one is written under the prefix
  // "0001_" and the check looks for a sidecar beside that file.
  EXPECT_FALSE(fs::exists(Original("B", 1, 0) + ".xmp"));
}

TEST_F(LibraryMetadataTest, EditedMetadataMakesThePreviewStale) {
  const std::string path = Preview("B", PHOTOS_EXPORT_UPDATE);
  const ino_t written = InodeOf(path);
  // Unchanged: kept.
  EXPECT_EQ(Preview("B", PHOTOS_EXPORT_UPDATE), path);
  EXPECT_EQ(InodeOf(path), written);
  // The user edits the title: the library's modification date moves.
  platform::AssetMetadata edited = metadata_;
  edited.title = "Boats at dusk";
  // The photo's file is left untouched, so the changed metadata is all that can make the preview
  // stale.
  edited.modified = *metadata_.modified + std::chrono::seconds(60);
  Install(edited);
  EXPECT_EQ(Preview("B", PHOTOS_EXPORT_UPDATE), path);
  EXPECT_NE(InodeOf(path), written);
  EXPECT_EQ(Exiftool("-XMP-dc:Title", path), "Boats at dusk\n");
  const ino_t rewritten = InodeOf(path);
  EXPECT_EQ(Preview("B", PHOTOS_EXPORT_UPDATE), path);
  // Once rewritten, the preview counts as current again. Without this an edited photo would be
  // rendered anew at each update.
  EXPECT_EQ(InodeOf(path), rewritten);
}

}  // namespace
}  // namespace bridge
