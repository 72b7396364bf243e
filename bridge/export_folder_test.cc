// Tests of the bridge's single-asset exports over a folder library of photos
// made by libvips: each preview is decoded again to check its size,
// orientation and colours; each original is compared byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/bridge_test_util.h"
#include "bridge/photokit_bridge.h"
#include "platform/library/folder_library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using platform::testing::Decoded;
using platform::testing::DecodeImage;
using platform::testing::MarkedImage;

// Gives each test a temporary tree of its own, with the photos under Pictures and the exports in
// out beside it, so that no output lands in the library being read. The bridge's C functions take
// no library argument, so the fixture installs a folder library over Pictures as the shared one.
class ExportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, and root_ can take the
    // path only after the call.
    char tmpl[] = "/tmp/lumaroll_export_folder_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    pictures_ = root_ + "/Pictures";
    out_ = root_ + "/out";
    fs::create_directories(pictures_ + "/Album");
    fs::create_directories(out_);
    platform::SetSharedLibraryForTesting(
        std::make_shared<platform::FolderLibrary>(pictures_));
  }
  void TearDown() override {
    // The shared library outlives the fixture, so it is reset before the folder it reads is
    // deleted.
    platform::SetSharedLibraryForTesting(nullptr);
    fs::remove_all(root_);
  }

  // Writes `data` as Album/`name`; answers its asset identifier.
  std::string Put(const std::string& name, const std::string& data) {
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_FALSE(data.empty()) << name;
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // an export reads them.
    std::ofstream(pictures_ + "/Album/" + name, std::ios::binary) << data;
    return "Album/" + name;
  }

  std::string root_;
  std::string pictures_;
  std::string out_;
};

TEST_F(ExportFolderTest, PreviewsAreUprightJPEGsInsideTheBox) {
  struct Case {
    const char* name;
    std::string data;
    int want_width, want_height;
    // The quarter expected near 230 once the preview stands upright.
    const char* bright;
    double dark = 30;  // the other quarters
  };
  // The longer side shrinks to 256 and the other follows: 1200x900 gives 900 * 256 / 1200 = 192. A
  // photo already inside the box, such as 120x90, keeps its size. Dark 30 at half opacity over
  // white 255 gives about 142.
  const Case cases[] = {
      {"landscape.jpg", MarkedImage(1200, 900, ".jpg"), 256, 192, "top-left"},
      {"portrait.JPG", MarkedImage(900, 1200, ".jpg"), 192, 256, "top-left"},
      // Stored sideways: turned a quarter clockwise to stand upright.
      {"rotated.jpeg", MarkedImage(1200, 900, ".jpg", 6), 192, 256,
       "top-right"},
      {"small.jpg", MarkedImage(120, 90, ".jpg"), 120, 90, "top-left"},
      // Half-transparent dark quarters, flattened onto white.
      {"alpha.png", MarkedImage(800, 600, ".png", 1, true), 256, 192,
       "top-left", 142},
      {"strip.tif", MarkedImage(600, 300, ".tif"), 256, 128, "top-left"},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = Put(c.name, c.data);
    rapidjson::Document doc = Parse(
        Take(photos_export_preview_json(id.c_str(), out_.c_str(), 256, i)));
    ASSERT_TRUE(doc.IsObject());
    // The streamed text is evaluated only on failure, so the absent "error" member is never read
    // on success.
    ASSERT_FALSE(doc.HasMember("error")) << doc["error"].GetString();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d_", i);
    // The identifier's slash becomes "_" and its own extension stays: case 1 gives
    // "0001_Album_portrait.JPG.jpg".
    const std::string name = prefix + std::string("Album_") + c.name + ".jpg";
    EXPECT_STREQ(doc["filename"].GetString(), name.c_str());
    EXPECT_STREQ(doc["cloud"].GetString(), "local");
    const std::string jpeg = platform::testing::FileContents(out_ + "/" + name);
    EXPECT_EQ(doc["size"].GetUint64(), jpeg.size());

    std::optional<Decoded> decoded = DecodeImage(jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, "jpeg");
    EXPECT_EQ(decoded->width, c.want_width);
    EXPECT_EQ(decoded->height, c.want_height);
    EXPECT_EQ(decoded->bands, 3);
    EXPECT_EQ(decoded->orientation, 1);  // upright pixels, no tag to obey
    const std::pair<const char*, double> quarters[] = {
        {"top-left", decoded->top_left},
        {"top-right", decoded->top_right},
        {"bottom-left", decoded->bottom_left},
        {"bottom-right", decoded->bottom_right}};
    for (const auto& [quarter, mean] : quarters) {
      // Compared as a std::string, so by content and not by pointer. The margin of 12 leaves room
      // for JPEG loss.
      const double want = std::string(quarter) == c.bright ? 230 : c.dark;
      EXPECT_NEAR(mean, want, 12) << quarter;
    }
  }
}

TEST_F(ExportFolderTest, DamagedAndFakePhotosFailToRenderButCopy) {
  const std::string whole = MarkedImage(1600, 1200, ".jpg[Q=95]");
  struct Case {
    const char* name;
    std::string data;
    const char* cause;
  };
  // The clip's literal is split because "\x18f" would read as one longer hex escape, and its
  // length is given because it starts with NUL: 4 size bytes and 8 letters make 12. Its first box
  // claims 0x18 = 24 bytes, more than there are.
  const Case cases[] = {
      {"truncated.jpg", whole.substr(0, whole.size() * 2 / 3),
       "VipsJpeg: Premature end of input file"},
      {"notes.jpg", "these are notes, not a photo\n", "not a supported image"},
      {"clip.mp4",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       "truncated video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Put(c.name, c.data);
    // Comparing the whole text also shows that no "output" key is present: the photo failed, not
    // the directory.
    EXPECT_EQ(
        Take(photos_export_preview_json(id.c_str(), out_.c_str(), 256, 0)),
        std::string(R"({"error":"failed to render image","cloud":"local",)") +
            R"("cause":")" + c.cause + R"("})");
    // An original is copied without being decoded, so the same damaged bytes succeed here.
    EXPECT_EQ(Take(photos_export_original_json(id.c_str(), out_.c_str(), 0)),
              std::string(R"({"filename":")") + c.name + R"(","size":)" +
                  std::to_string(c.data.size()) + R"(,"cloud":"local"})");
    EXPECT_EQ(platform::testing::FileContents(out_ + "/" + c.name), c.data);
  }
  // Only the copies: no preview, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), {}),
            static_cast<long>(std::size(cases)));
}

TEST_F(ExportFolderTest, OriginalsAreExactCopies) {
  std::string big;
  // 3 MiB with a period of 251, which divides no power of two, so a lost or swapped block would
  // change the contents.
  for (int i = 0; i < (3 << 20); ++i) big.push_back(static_cast<char>(i % 251));
  const std::string names[] = {"IMG_0001.HEIC", "photo.jpg", "raw.DNG"};
  const std::string data[] = {big, MarkedImage(300, 200, ".jpg"), "x"};
  for (int i = 0; i < 3; ++i) {
    const std::string id = Put(names[i], data[i]);
    EXPECT_EQ(Take(photos_export_original_json(id.c_str(), out_.c_str(), i)),
              R"({"filename":")" + names[i] + R"(","size":)" +
                  std::to_string(data[i].size()) + R"(,"cloud":"local"})");
    EXPECT_EQ(platform::testing::FileContents(out_ + "/" + names[i]), data[i])
        << names[i];
  }
  // Identifiers that leave the library name no asset.
  fs::create_directories(root_ + "/Secret");
  // The file really exists, so "asset not found" must come from the identifier. "Album" is inside
  // the library but is a folder.
  std::ofstream(root_ + "/Secret/s.jpg") << "secret";
  for (const char* id : {"../Secret/s.jpg", "Album/../../Secret/s.jpg",
                         "/etc/hostname", "Album"}) {
    EXPECT_EQ(Take(photos_export_original_json(id, out_.c_str(), 0)),
              R"({"error":"asset not found"})")
        << id;
  }
}

}  // namespace
}  // namespace bridge
