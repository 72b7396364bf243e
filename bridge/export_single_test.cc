// Tests of the bridge's single-asset exports over a memory library and the
// scripted managers: every failure document, file names and target paths,
// the TIFF fallback and the request the image manager receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "bridge/bridge_test_util.h"
#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/managers/image_manager.h"
#include "platform/managers/resource_manager.h"
#include "platform/os/work_queue.h"
#include "platform/testing/scripted_managers.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using platform::MemoryLibrary;
using platform::Value;
using Script = platform::ScriptedImageManager::Script;

// The bytes of the one photo every asset holds: 640 × 480.
const std::string& Photo() {
  // Made on first use and then shared, since encoding it for each asset would be wasted work. The
  // string is deliberately not deleted, so no destructor runs on it at exit.
  static const std::string* photo =
      new std::string(platform::testing::MarkedImage(640, 480, ".jpg"));
  return *photo;
}

// Puts scripted image and resource managers behind the exports. Tests set how an asset's request
// ends, then compare the whole JSON answer, the files in out_ and the requests the managers
// recorded.
class ExportSingleTest : public MemoryLibraryTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as library_ comes from it and is used at the end of this
    // method.
    MemoryLibraryTest::SetUp();
    char tmpl[] = "/tmp/lumaroll_export_single_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    out_ = root_ + "/out";
    fs::create_directories(out_);
    images_ = std::make_shared<platform::ScriptedImageManager>();
    resources_ = std::make_shared<platform::ScriptedResourceManager>();
    // The exports ask for the default managers at each call, so replacing the defaults is enough
    // to reach them through the C functions.
    platform::SetDefaultImageManagerForTesting(images_);
    platform::SetDefaultResourceManagerForTesting(resources_);
    album_ = library_->AddAlbum({"album", "Album"});
  }
  void TearDown() override {
    // Also undoes the managers that single tests install in place of the scripted ones, so none
    // reaches the next test.
    platform::SetDefaultImageManagerForTesting(nullptr);
    platform::SetDefaultResourceManagerForTesting(nullptr);
    fs::remove_all(root_);
    MemoryLibraryTest::TearDown();
  }

  // An asset holding Photo(), with one resource of that name holding
  // `original` (no resource when `name` is "-").
  void Add(const std::optional<std::string>& id,
           std::optional<std::string> name = "IMG_0001.HEIC",
           bool cloud = false, std::string original = "original bytes") {
    MemoryLibrary::AssetSpec details;
    details.id = id;
    details.data.bytes = std::make_shared<const std::string>(Photo());
    // An asset with a cloud identifier is reported with the status "cloud", one without it as
    // "local".
    if (cloud)
      details.cloud_identifier = MemoryLibrary::Answer::Of(Value::String("C"));
    // Having no resource and having a resource without a name are different cases: std::nullopt
    // passes this test and adds a nameless resource, while "-" adds none.
    if (name != "-") {
      MemoryLibrary::ResourceSpec resource;
      resource.original_filename = std::move(name);
      resource.data.bytes = std::make_shared<const std::string>(original);
      details.resources.push_back(std::move(resource));
    }
    library_->AddAsset(album_, std::move(details));
  }

  // Calls the function without flags. The default index 3 gives names beginning "0003_", and a
  // null answer becomes "(null)", which matches no expected document.
  std::string Preview(const char* id, int size = 100, int index = 3,
                      const char* dir = nullptr) {
    return Take(photos_export_preview_json(
                    id, dir != nullptr ? dir : out_.c_str(), size, index))
        .value_or("(null)");
  }
  // The default index 4 shows in the file name as "0004_" when the plain name is already taken,
  // and not otherwise.
  std::string Original(const char* id, int index = 4,
                       const char* dir = nullptr) {
    return Take(photos_export_original_json(
                    id, dir != nullptr ? dir : out_.c_str(), index))
        .value_or("(null)");
  }

  // Lists one level, directories included, as a set, so that comparisons do not depend on the
  // order the file system answers in. Temporary files left behind would show up here.
  std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Spells out the full document, so the order of its members is tested along with their values.
  // There is no "current" member, which appears when an output was kept.
  static std::string Success(const std::string& name, uint64_t size,
                             const char* cloud = "local") {
    return R"({"filename":")" + name + R"(","size":)" + std::to_string(size) +
           R"(,"cloud":")" + cloud + R"("})";
  }

  std::string root_;
  std::string out_;
  std::shared_ptr<platform::ScriptedImageManager> images_;
  std::shared_ptr<platform::ScriptedResourceManager> resources_;
  std::shared_ptr<const platform::AssetCollection> album_;
};

// The cloud status belongs to an asset, so failures found before the lookup succeeds carry the
// error alone.
TEST_F(ExportSingleTest, ErrorsBeforeTheAssetIsKnownCarryNoStatus) {
  Add("X");
  const std::string required =
      R"({"error":"asset_id and output_dir required"})";
  const std::string not_found = R"({"error":"asset not found"})";
  EXPECT_EQ(Take(photos_export_preview_json(nullptr, out_.c_str(), 100, 0)),
            required);
  EXPECT_EQ(Take(photos_export_preview_json("X", nullptr, 100, 0)), required);
  EXPECT_EQ(Take(photos_export_preview_json(nullptr, nullptr, 100, 0)),
            required);
  EXPECT_EQ(Take(photos_export_original_json(nullptr, out_.c_str(), 0)),
            required);
  EXPECT_EQ(Take(photos_export_original_json("X", nullptr, 0)), required);
  // "x" shows that identifiers are compared with case. The last two are not valid UTF-8; "X\xff"
  // must not be cut down to the existing "X".
  for (const char* id : {"nope", "", "x", "X\xff", "\xc3"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Preview(id), not_found);
    EXPECT_EQ(Original(id), not_found);
  }
  EXPECT_TRUE(Entries(out_).empty());
  // The lookup comes before rendering, so no image was asked for.
  EXPECT_TRUE(images_->requests().empty());
}

TEST_F(ExportSingleTest, PreviewFailuresCarryTheStatus) {
  Add("error");
  Add("none");
  Add("unencodable");
  Add("cloudy", "c.jpg", /*cloud=*/true);
  // This asset has no script. Half of a JPEG file makes the decoding itself fail, where the others
  // fail by script.
  MemoryLibrary::AssetSpec damaged;
  damaged.id = "damaged";
  damaged.data.bytes = std::make_shared<const std::string>(
      Photo().substr(0, Photo().size() / 2));
  library_->AddAsset(album_, damaged);
  images_->SetScript("error", Script::kError);
  images_->SetScript("none", Script::kNoImage);
  images_->SetScript("unencodable", Script::kEncodeFails);
  images_->SetScript("cloudy", Script::kNoImage);
  // With the cause where the platform names one.
  const std::string failed = R"({"error":"failed to render image","cloud":")";
  EXPECT_EQ(Preview("error"), failed + R"(local","cause":"scripted error"})");
  // Without a reason from the manager the "cause" member is left out, not written empty.
  EXPECT_EQ(Preview("none"), failed + R"(local"})");
  EXPECT_EQ(Preview("unencodable"),
            failed + R"(local","cause":"the JPEG encoder failed"})");
  // The text is the image library's own message passed through, so it follows that library's
  // wording.
  EXPECT_EQ(
      Preview("damaged"),
      failed + R"(local","cause":"VipsJpeg: Premature end of input file"})");
  EXPECT_EQ(Preview("cloudy"), failed + R"(cloud"})");
  EXPECT_TRUE(Entries(out_).empty());

  // The write fails for a directory that is not there, one that cannot be
  // named (both failures of the output), and a directory in the way of the
  // file (of this file alone); nothing is created.
  Add("X");
  // The name is not created: an export has to report a missing directory and must not make it.
  const std::string missing = root_ + "/missing";
  const std::string write_failed =
      R"({"error":"write failed","cloud":"local",)";
  const std::string no_directory =
      R"("cause":"No such file or directory","output":true})";
  EXPECT_EQ(Preview("X", 100, 3, missing.c_str()), write_failed + no_directory);
  EXPECT_FALSE(fs::exists(missing));
  // The photo is rendered before the unusable name is reported, which is why the answer carries
  // the status.
  EXPECT_EQ(Preview("X", 100, 3, (out_ + "/\xff").c_str()),
            write_failed +
                R"("cause":"the directory name is not UTF-8","output":true})");
  // The directory is given content so that the check below can prove it was neither replaced nor
  // emptied.
  fs::create_directories(out_ + "/0003_X.jpg/inside");
  EXPECT_EQ(Preview("X"), write_failed + R"("cause":"Is a directory"})");
  EXPECT_EQ(Entries(out_), std::set<std::string>{"0003_X.jpg"});
  EXPECT_EQ(Entries(out_ + "/0003_X.jpg"), std::set<std::string>{"inside"});
  Add("cloud-X", "c.jpg", /*cloud=*/true);
  // The status is the asset's own in write failures too, not a fixed "local".
  EXPECT_EQ(Preview("cloud-X", 100, 3, missing.c_str()),
            R"({"error":"write failed","cloud":"cloud",)" + no_directory);
}

TEST_F(ExportSingleTest, PreviewIsAJPEGOfTheBoxSize) {
  Add("X");
  Add("tiff");
  Add("cloudy", "c.jpg", /*cloud=*/true);
  images_->SetScript("tiff", Script::kTIFFOnly);
  // Height is not listed because the photo is 4:3: a width of 100 goes with a height of 75, 320
  // with 240 and 64 with 48.
  struct Case {
    const char* id;
    int size;
    int want_width;
    const char* name;
    const char* cloud;
  };
  const Case cases[] = {
      {"X", 100, 100, "0003_X.jpg", "local"},
      {"X", 0, 640, "0003_X.jpg", "local"},  // default box 1024: not enlarged
      {"tiff", 320, 320, "0003_tiff.jpg", "local"},
      {"cloudy", 64, 64, "0003_cloudy.jpg", "cloud"},
  };
  // "X" is exported twice to the same name, so each result has to be checked before the next round
  // replaces it. That is also why four cases leave three files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string path = out_ + "/" + c.name;
    const std::string doc = Preview(c.id, c.size);
    // Stops the test when there is no file, since file_size below would throw; the answer is
    // printed to show the reason.
    ASSERT_TRUE(fs::is_regular_file(path)) << doc;
    EXPECT_EQ(doc, Success(c.name, fs::file_size(path), c.cloud));
    std::optional<platform::testing::Decoded> decoded =
        platform::testing::DecodeImage(platform::testing::FileContents(path));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, "jpeg");
    EXPECT_EQ(decoded->width, c.want_width);
    EXPECT_EQ(decoded->height, c.want_width * 3 / 4);
    // The bright corner stays where it was, so the preview is neither turned nor mirrored.
    EXPECT_EQ(decoded->BrightQuarter(), "top-left");
  }
  EXPECT_EQ(Entries(out_), (std::set<std::string>{"0003_X.jpg", "0003_tiff.jpg",
                                                  "0003_cloudy.jpg"}));
}

TEST_F(ExportSingleTest, ImageRequestIsASynchronousSquareBox) {
  Add("X");
  // Sizes of zero or less fall back to the default box of 1024; 1 is the smallest size taken as
  // given.
  for (int size : {0, -5, 1, 300}) {
    ASSERT_NE(Preview("X", size).find(R"("filename")"), std::string::npos);
  }
  const auto requests = images_->requests();
  // One request for each export: a successful preview is not asked for a second time.
  ASSERT_EQ(requests.size(), 4u);
  const double want[] = {1024, 1024, 1, 300};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].asset_id, "X");
    EXPECT_EQ(requests[i].target_size.width, want[i]);
    EXPECT_EQ(requests[i].target_size.height, want[i]);
    EXPECT_EQ(requests[i].content_mode, platform::kImageContentModeAspectFit);
    EXPECT_EQ(requests[i].options.delivery_mode,
              platform::kImageRequestDeliveryModeHighQualityFormat);
    EXPECT_EQ(requests[i].options.resize_mode,
              platform::kImageRequestResizeModeExact);
    EXPECT_TRUE(requests[i].options.network_access_allowed);
    EXPECT_TRUE(requests[i].options.synchronous);
    // The manager was called on the exporting thread itself. Together with the synchronous option,
    // the image is there when the request returns.
    EXPECT_EQ(requests[i].thread, std::this_thread::get_id());
  }
}

TEST_F(ExportSingleTest, PreviewNamesComeFromTheIndexAndTheIdentifier) {
  Add("A/B\\C");
  Add("X");
  // An asset without an identifier has no name an export could ask for. It sits in the library
  // while the others are looked up beside it.
  Add(std::nullopt);
  struct Case {
    std::optional<std::string> id;
    int index;
    const char* name;
  };
  // The index is padded to four digits and not cut when longer, so 7 gives "0007" and 12345 stays
  // whole. Both kinds of slash in the identifier become "_", which keeps the name a single entry.
  const Case cases[] = {
      {"A/B\\C", 7, "0007_A_B_C.jpg"},
      {"X", 12345, "12345_X.jpg"},
      {"X", 0, "0000_X.jpg"},
      // The format's %lu: a negative index prints widened to 64 bits.
      {"X", -1, "18446744073709551615_X.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = Preview(c.id->c_str(), 50, c.index);
    // Compares the start of the answer and leaves out the size, which depends on the encoder.
    EXPECT_NE(doc.find(std::string(R"({"filename":")") + c.name + "\""),
              std::string::npos)
        << doc;
    EXPECT_TRUE(fs::is_regular_file(out_ + "/" + c.name));
  }
  EXPECT_EQ(Entries(out_).size(), 4u);
}

TEST_F(ExportSingleTest, TheSamePreviewAgainReplacesTheFile) {
  Add("X");
  // A file is already under the name. Previews replace it, unlike originals without the update
  // flag, which move to another name or fail.
  std::ofstream(out_ + "/0003_X.jpg") << "an older file";
  const std::string first = Preview("X", 200);
  const std::string jpeg =
      platform::testing::FileContents(out_ + "/0003_X.jpg");
  EXPECT_EQ(first, Success("0003_X.jpg", jpeg.size()));
  EXPECT_EQ(Preview("X", 200), first);
  // Rendering the same photo at the same size gives the same bytes.
  EXPECT_EQ(platform::testing::FileContents(out_ + "/0003_X.jpg"), jpeg);
  // The single entry also shows that no temporary file stays behind after the two replacements.
  EXPECT_EQ(Entries(out_), std::set<std::string>{"0003_X.jpg"});
}

// The exports with flags: 0 answers as the plain exports; unknown bits are
// refused; data held in memory has no time, so with the update flag its
// outputs are never taken as current and are written again, an original
// under its own name.
TEST_F(ExportSingleTest, ExportsWithFlags) {
  Add("X", "IMG_0001.HEIC", false, "heic bytes");
  auto preview = [&](int flags) {
    return Take(photos_export_preview_with_flags_json("X", out_.c_str(), 100, 3,
                                                      flags))
        .value_or("(null)");
  };
  auto original = [&](int flags) {
    return Take(photos_export_original_with_flags_json("X", out_.c_str(), 4,
                                                       flags))
        .value_or("(null)");
  };
  // 16 and 0x100 set bits outside the known flags. -1 sets all bits, so known flags do not excuse
  // the unknown ones beside them.
  for (int flags : {16, 0x100, -1}) {
    EXPECT_EQ(preview(flags), R"({"error":"unsupported export flags"})");
    EXPECT_EQ(original(flags), R"({"error":"unsupported export flags"})");
  }
  // Flags are checked before anything is looked up or written.
  EXPECT_TRUE(Entries(out_).empty());

  // "heic bytes" is 10 bytes. The first export takes the plain name, the second finds it taken and
  // adds the index, and the third, with the update flag, goes back to the plain name.
  EXPECT_EQ(original(0), Success("IMG_0001.HEIC", 10));
  EXPECT_EQ(original(0), Success("0004_IMG_0001.HEIC", 10));
  EXPECT_EQ(original(PHOTOS_EXPORT_UPDATE), Success("IMG_0001.HEIC", 10));
  // The index-prefixed name asked for is replaced in place too.
  const int indexed = PHOTOS_EXPORT_UPDATE | PHOTOS_EXPORT_INDEXED_NAME;
  EXPECT_EQ(original(indexed), Success("0004_IMG_0001.HEIC", 10));
  // All four originals reached the resource manager, so the two with the update flag were written
  // again and not kept.
  EXPECT_EQ(resources_->requests().size(), 4u);
  const std::string first = preview(PHOTOS_EXPORT_UPDATE);
  EXPECT_EQ(preview(PHOTOS_EXPORT_UPDATE), first);
  // Equal answers would not show whether the second preview was kept; two image requests prove
  // that it was rendered again.
  EXPECT_EQ(images_->requests().size(), 2u);
  EXPECT_EQ(Entries(out_),
            (std::set<std::string>{"IMG_0001.HEIC", "0004_IMG_0001.HEIC",
                                   "0003_X.jpg"}));
}

// Renders through the real manager, then puts the file at `replacement` in
// place of the photo's before handing the image over, as `mv new.png
// p.png` does in the middle of an export.
class SwappingImageManager : public platform::ImageManager {
 public:
  SwappingImageManager(std::string path, std::string replacement)
      : path_(std::move(path)), replacement_(std::move(replacement)) {}
  int32_t RequestImageForAsset(const platform::Asset& asset,
                               platform::Size target_size, int content_mode,
                               const platform::ImageRequestOptions& options,
                               platform::ImageResultHandler handler) override {
    // The rendering is left to the real manager, and its answer is caught on the way back. The
    // lambda holds `this`, so the manager has to live until the handler has run.
    return inner_->RequestImageForAsset(
        asset, target_size, content_mode, options,
        [this, handler](std::shared_ptr<const platform::Image> image,
                        const Value& info) {
          // By now the image shows the old photo, while the path names the new one. An export that
          // read the photo's time after this point would stamp the preview with the wrong one. The
          // rename uses up the replacement, so the manager serves one request.
          EXPECT_EQ(std::rename(replacement_.c_str(), path_.c_str()), 0);
          handler(std::move(image), info);
        });
  }

 private:
  const std::string path_;
  const std::string replacement_;
  const std::shared_ptr<platform::ImageManager> inner_ =
      platform::NewRenderingImageManager();
};

// A photo replaced while its preview renders: the preview gets the time of
// the photo it shows, so the next update sees it is older than the new
// photo and renders that one.
TEST_F(ExportSingleTest,
       APhotoReplacedDuringItsRenderIsRenderedAgainByAnUpdate) {
  const std::string path = root_ + "/p.png";
  const std::string replacement = root_ + "/new.png";
  // The two photos differ in shape, 400 x 300 and 300 x 400, so a preview shows which of them it
  // was made from.
  std::ofstream(path, std::ios::binary)
      << platform::testing::MarkedImage(400, 300, ".png");
  std::ofstream(replacement, std::ios::binary)
      << platform::testing::MarkedImage(300, 400, ".png");
  // Sets access and modification time alike. The times are far apart and in the past, so neither
  // the clock nor coarse time stamps can blur the comparison.
  const auto set_time = [](const std::string& file, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  set_time(path, 1000000000);
  // A rename keeps the modification time, so after the swap the photo's path carries this later
  // time.
  set_time(replacement, 1100000000);
  MemoryLibrary::AssetSpec details;
  details.id = "P";
  // The asset has to be a file: data in memory has no time, and an update would render it again in
  // any case.
  details.data.path = path;
  library_->AddAsset(album_, std::move(details));

  platform::SetDefaultImageManagerForTesting(
      std::make_shared<SwappingImageManager>(path, replacement));
  // The answer is searched for "error" because the size of the preview is not known in advance.
  ASSERT_EQ(Take(photos_export_preview_with_flags_json("P", out_.c_str(), 100,
                                                       3, PHOTOS_EXPORT_UPDATE))
                .value_or("(null)")
                .find("error"),
            std::string::npos);
  const std::string preview = out_ + "/0003_P.jpg";
  struct stat written;
  ASSERT_EQ(stat(preview.c_str(), &written), 0);
  // The preview has the time of the photo it shows, not of the one now at the path nor of the
  // moment it was written.
  EXPECT_EQ(written.st_mtim.tv_sec, 1000000000);

  // The scripted manager has had no request in this test so far, so the count of one below means
  // that the update did render.
  platform::SetDefaultImageManagerForTesting(images_);
  Take(photos_export_preview_with_flags_json("P", out_.c_str(), 100, 3,
                                             PHOTOS_EXPORT_UPDATE));
  EXPECT_EQ(images_->requests().size(), 1u);
  ASSERT_EQ(stat(preview.c_str(), &written), 0);
  // The new preview has the new photo's time, by which a later update can find it current.
  EXPECT_EQ(written.st_mtim.tv_sec, 1100000000);
  const std::optional<platform::testing::Decoded> shown =
      platform::testing::DecodeImage(platform::testing::FileContents(preview));
  ASSERT_TRUE(shown);
  EXPECT_LT(shown->width, shown->height);  // the new photo, 300 x 400
}

// An original does not overwrite without the update flag. It tries the plain name, then the name
// with the index, and then fails; it does not count further.
TEST_F(ExportSingleTest, OriginalCollisionsTakeTheIndexOnce) {
  Add("X", "IMG_0001.HEIC", false, "heic bytes");
  EXPECT_EQ(Original("X", 4), Success("IMG_0001.HEIC", 10));
  EXPECT_EQ(Original("X", 4), Success("0004_IMG_0001.HEIC", 10));
  // The prefixed path is used again untested; the write refuses it.
  EXPECT_EQ(
      Original("X", 4),
      R"({"error":"write failed","cloud":"local","cause":"File exists"})");
  EXPECT_EQ(Entries(out_),
            (std::set<std::string>{"IMG_0001.HEIC", "0004_IMG_0001.HEIC"}));
  // The refused third export left both earlier files whole.
  EXPECT_EQ(platform::testing::FileContents(out_ + "/IMG_0001.HEIC"),
            "heic bytes");
  EXPECT_EQ(platform::testing::FileContents(out_ + "/0004_IMG_0001.HEIC"),
            "heic bytes");

  Add("readme", "README", false, "r");
  Add("abc", "a.b.c", false, "abc");
  Add("in-the-way", "IMG.JPG", false, "jpg");
  // The directory stands where the third photo's plain name would go.
  fs::create_directories(out_ + "/IMG.JPG");
  EXPECT_EQ(Original("readme", 12), Success("README", 1));
  EXPECT_EQ(Original("readme", 12), Success("0012_README", 1));
  EXPECT_EQ(Original("abc", 0), Success("a.b.c", 3));
  EXPECT_EQ(Original("abc", 0), Success("0000_a.b.c", 3));
  // A directory under the name counts as taken.
  EXPECT_EQ(Original("in-the-way", 2), Success("0002_IMG.JPG", 3));
  // The plain name is still blocked, so this export takes a prefix as well, and -1 prints as 2 to
  // the 64th less 1, as it does for previews.
  EXPECT_EQ(Original("in-the-way", -1),
            Success("18446744073709551615_IMG.JPG", 3));
  // Nothing was written into the directory that was in the way.
  EXPECT_TRUE(fs::is_empty(out_ + "/IMG.JPG"));
}

TEST_F(ExportSingleTest, OriginalNamesThatCannotBeOneEntryFallBack) {
  // None of these may place a file anywhere but inside out/.
  struct Case {
    const char* id;
    std::optional<std::string> name;
    const char* want;
  };
  // Each name is empty, absent, a path, a dot entry, text with a NUL or text that is not UTF-8, so
  // the identifier is used with its slashes replaced. The NUL case gives its length of 7, as the
  // string would otherwise end after "ok".
  const Case cases[] = {
      {"x/y\\z", "", "x_y_z"},
      {"absent", std::nullopt, "absent"},
      {"up", "../escape.jpg", "up"},
      {"deep", "sub/dir.jpg", "deep"},
      {"abs", "/etc/x.jpg", "abs"},
      {"dot", ".", "dot"},
      {"dotdot", "..", "dotdot"},
      {"nul", std::string("ok\0.jpg", 7), "nul"},
      {"latin1", "caf\xe9.jpg", "latin1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Add(c.id, c.name, false, "data");
    // Each identifier gives a different fallback, so none collides and the index 1 appears in no
    // name.
    EXPECT_EQ(Original(c.id, 1), Success(c.want, 4));
    EXPECT_EQ(platform::testing::FileContents(out_ + "/" + c.want), "data");
  }
  // "../escape.jpg", used as it stands, would have landed in this folder beside out.
  EXPECT_EQ(Entries(root_), std::set<std::string>{"out"});
  EXPECT_EQ(Entries(out_).size(), std::size(cases));

  // An identifier that is itself no entry name gets the index.
  Add("..", "..", false, "dots");
  EXPECT_EQ(Original("..", 5), Success("0005_..", 4));
  Add("", "", false, "none");
  EXPECT_EQ(Original("", 6), Success("0006_", 4));
  // ... and never turns the output directory's own path into a file.
  const std::string missing = root_ + "/missing";
  // With an empty name the target could shrink to the directory's own path. As that path is free
  // here, a careless write would create a file called "missing".
  EXPECT_EQ(Original("", 6, missing.c_str()),
            R"({"error":"write failed","cloud":"local",)"
            R"("cause":"No such file or directory","output":true})");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Entries(root_), std::set<std::string>{"out"});
}

TEST_F(ExportSingleTest, OriginalFailuresCarryTheStatus) {
  // "-" makes an asset without resources, so there is nothing to copy although the asset is found.
  Add("bare", "-");
  Add("bare-cloud", "-", /*cloud=*/true);
  Add("X", "x.jpg");
  Add("Y", "y.jpg", /*cloud=*/true);
  // The asset is known by now, so its status goes with the error.
  EXPECT_EQ(Original("bare"), R"({"error":"no resources","cloud":"local"})");
  EXPECT_EQ(Original("bare-cloud"),
            R"({"error":"no resources","cloud":"cloud"})");

  const std::string missing = root_ + "/missing";
  EXPECT_EQ(Original("X", 4, missing.c_str()),
            R"({"error":"write failed","cloud":"local",)"
            R"("cause":"No such file or directory","output":true})");
  EXPECT_FALSE(fs::exists(missing));
  // Unlike a preview, an original is refused before the manager is asked, since a target path
  // cannot be built without the directory's name.
  EXPECT_EQ(Original("X", 4, (out_ + "/\xff").c_str()),
            R"({"error":"write failed","cloud":"local",)"
            R"("cause":"the directory name is not UTF-8","output":true})");
  // The failure's own text becomes the cause, and no "output" member follows: this failure is not
  // laid on the directory.
  resources_->FailWritesTo("y.jpg");
  EXPECT_EQ(Original("Y"), R"({"error":"write failed","cloud":"cloud",)"
                           R"("cause":"scripted write failure"})");
  EXPECT_TRUE(Entries(out_).empty());

  // The write was asked for with network access and answered elsewhere.
  const auto requests = resources_->requests();
  // Asserted because back() on an empty list is undefined. The last request is the one for "Y".
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.back().options.network_access_allowed);
  EXPECT_EQ(requests.back().path, out_ + "/y.jpg");
  // The completion ran on another thread while the export answered with its result, so the export
  // waits for it.
  EXPECT_NE(requests.back().completion_thread, std::this_thread::get_id());
}

// A resource manager that reports success and writes nothing.
class SilentResourceManager : public platform::ResourceManager {
 public:
  void WriteDataForAssetResource(
      const platform::AssetResource&, const std::string&,
      const platform::AssetResourceRequestOptions&,
      platform::ResourceCompletionHandler completion) override {
    // Answers from a work queue, so the export has to wait for success here as well. The
    // completion is moved into the task because it outlives this call.
    platform::SharedWorkQueue().Async(
        [completion = std::move(completion)] { completion(base::Status()); });
  }
};

TEST_F(ExportSingleTest, UnreadableSizeIsZero) {
  Add("X", "x.jpg");
  platform::SetDefaultResourceManagerForTesting(
      std::make_shared<SilentResourceManager>());
  // The size is read from the file after the export. With no file there it falls back to 0, and
  // the answer is still a success.
  EXPECT_EQ(Original("X"), Success("x.jpg", 0));
}

// Managers that run out of memory.
class ThrowingImageManager : public platform::ImageManager {
 public:
  int32_t RequestImageForAsset(const platform::Asset&, platform::Size, int,
                               const platform::ImageRequestOptions&,
                               platform::ImageResultHandler) override {
    // Thrown on the exporting thread inside the request, so it travels up through the export to
    // the C function, which has to stop it.
    throw std::bad_alloc();
  }
};
class ThrowingResourceManager : public platform::ResourceManager {
 public:
  void WriteDataForAssetResource(const platform::AssetResource&,
                                 const std::string&,
                                 const platform::AssetResourceRequestOptions&,
                                 platform::ResourceCompletionHandler) override {
    throw std::bad_alloc();
  }
};

TEST_F(ExportSingleTest, NoExceptionLeavesTheInterface) {
  Add("X", "x.jpg");
  platform::SetDefaultImageManagerForTesting(
      std::make_shared<ThrowingImageManager>());
  platform::SetDefaultResourceManagerForTesting(
      std::make_shared<ThrowingResourceManager>());
  // Called directly, without the helpers that turn a null answer into text, because the null
  // pointer is the result under test.
  EXPECT_EQ(photos_export_preview_json("X", out_.c_str(), 100, 0), nullptr);
  EXPECT_EQ(photos_export_original_json("X", out_.c_str(), 0), nullptr);
  EXPECT_TRUE(Entries(out_).empty());
}

// Uses the naming functions by themselves, so no library or fixture is needed.
TEST(ExportInternalTest, SanitizingAndPaths) {
  // Each slash gives one "_" of its own: the three at the end become three and are not merged.
  EXPECT_EQ(sanitized_asset_identifier("A/B\\C//\\"), "A_B_C___");
  EXPECT_EQ(sanitized_asset_identifier(""), "");
  // Spaces and dots are kept, at the ends too.
  EXPECT_EQ(sanitized_asset_identifier(" a.b "), " a.b ");
  EXPECT_EQ(preview_file_name(3, "X"), "0003_X.jpg");
  EXPECT_EQ(preview_file_name(12345, "X"), "12345_X.jpg");
  EXPECT_EQ(original_base_file_name("IMG.HEIC", "id"), "IMG.HEIC");
  // A name with a slash is no single entry, so the identifier replaces it, and its own slash
  // becomes "_".
  EXPECT_EQ(original_base_file_name("a/b", "i/d"), "i_d");
  // With neither a name nor an identifier the result is empty, and it is left to the caller to
  // make a usable name of it.
  EXPECT_EQ(original_base_file_name(std::nullopt, std::nullopt), "");
  // An empty directory name: the file name alone.
  EXPECT_EQ(unique_path_for_filename("", "surely-not-here.x", 1),
            "surely-not-here.x");
}

}  // namespace
}  // namespace bridge
