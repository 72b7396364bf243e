// Tests of the image manager over memory assets whose data is a file or
// bytes: the fitted size, synchronous and asynchronous delivery, failures
// answered in the info, the installed manager and the scripted double.
#include "platform/managers/image_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/imaging/image_vips.h"
#include "platform/os/work_queue.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/scripted_managers.h"
#include "platform/testing/test_images.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What the handlers of one request left behind. The count starts at zero so that a handler that
// never ran, or ran twice, shows up as anything but 1.
struct Outcome {
  int calls = 0;
  std::shared_ptr<const Image> image;
  Value info;
  std::thread::id thread;
};

// Picks the first representation that is a bitmap, skipping other kinds; null when the image has
// none. The pointer belongs to the image, so the caller must keep the image alive while using it.
const BitmapImageRep* FirstBitmap(const Image& image) {
  for (const Image::RepPtr& rep : image.Representations()) {
    if (auto* b = dynamic_cast<const BitmapImageRep*>(rep.get())) return b;
  }
  return nullptr;
}

class ImageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lumaroll_image_manager_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A memory asset whose data is `data`, in a file when `in_file`.
  std::shared_ptr<const Asset> AssetOf(const std::string& data, bool in_file) {
    MemoryLibrary::AssetSpec details;
    // The counter gives each asset of a test its own identifier (asset-1, asset-2), which is also
    // its file name, so no asset overwrites another's data.
    details.id = "asset-" + std::to_string(++assets_);
    if (in_file) {
      details.data.path = dir_ + "/" + *details.id;
      // The stream is a temporary, closed at the end of this statement, so the whole file is on
      // disk before a request can read it.
      std::ofstream(details.data.path, std::ios::binary) << data;
    } else {
      // With bytes set the renderer never looks at the path, which stays empty here.
      details.data.bytes = std::make_shared<const std::string>(data);
    }
    return library_.AddAsset(album_, std::move(details));
  }

  // A synchronous request; checks that the handler ran once, on this thread,
  // before the request returned.
  Outcome RequestSync(ImageManager& manager, const Asset& asset, Size box) {
    // The handler writes to this local through a reference, which holds only because a synchronous
    // request runs its handler before returning.
    Outcome out;
    ImageRequestOptions options;
    options.synchronous = true;
    options.delivery_mode = kImageRequestDeliveryModeHighQualityFormat;
    options.resize_mode = kImageRequestResizeModeExact;
    manager.RequestImageForAsset(
        asset, box, kImageContentModeAspectFit, options,
        [&out](std::shared_ptr<const Image> image, const Value& info) {
          ++out.calls;
          out.image = std::move(image);
          out.info = info;
          out.thread = std::this_thread::get_id();
        });
    // These are EXPECT checks because gtest's ASSERT macros can only be used in functions that
    // return void. Had the handler not run, the default thread id would fail the next check as
    // well.
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.thread, std::this_thread::get_id());
    EXPECT_TRUE(out.info.IsDictionary());
    return out;
  }

  std::string dir_;
  int assets_ = 0;
  MemoryLibrary library_;
  // Built by calling into library_, so it must stay declared after it: members are initialized in
  // the order of declaration.
  std::shared_ptr<const AssetCollection> album_ =
      library_.AddAlbum({"album", "Album"});
};

TEST_F(ImageManagerTest, FitsInsideTheBoxWithoutEnlarging) {
  struct Case {
    int width, height;
    Size box;
    int want_width, want_height;
  };
  // The tighter side sets the scale. 400x300 in 200x50 is scaled by 50/300, giving 66.7x50,
  // expected as 67x50; with the width unlimited, a height of 100 gives 133x100. The box of 100.9
  // loses its fraction first and so acts as 100, while 50x40 already fits and keeps its size.
  const Case cases[] = {
      {400, 300, {100, 100}, 100, 75},
      {300, 400, {100, 100}, 75, 100},
      {400, 300, {200, 50}, 67, 50},
      {50, 40, {100, 100}, 50, 40},
      {400, 300, {100.9, 100.9}, 100, 75},
      // Sides that are not positive do not limit: the maximum size.
      {400, 300, {-1, -1}, 400, 300},
      {400, 300, {0, 100}, 133, 100},
  };
  for (const Case& c : cases) {
    const std::string jpeg = testing::MarkedImage(c.width, c.height, ".jpg");
    // Each size is tried with both forms of data, since files and bytes are rendered by different
    // functions.
    for (bool in_file : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.width << "x" << c.height << " in " << c.box.width << "x"
                   << c.box.height << (in_file ? " file" : " bytes"));
      // The asset pointer made here lasts until the end of the full expression, which covers the
      // whole synchronous request.
      Outcome out =
          RequestSync(DefaultImageManager(), *AssetOf(jpeg, in_file), c.box);
      EXPECT_EQ(out.info.Find(kImageErrorKey), nullptr);
      // Fatal, as the lines below dereference the image.
      ASSERT_NE(out.image, nullptr);
      const BitmapImageRep* bitmap = FirstBitmap(*out.image);
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->PixelsWide(), c.want_width);
      EXPECT_EQ(bitmap->PixelsHigh(), c.want_height);
    }
  }
}

TEST_F(ImageManagerTest, FailuresAnswerNoImageAndAnError) {
  std::string jpeg = testing::MarkedImage(800, 600, ".jpg[Q=95]");
  struct Case {
    const char* what;
    std::shared_ptr<const Asset> asset;
  };
  MemoryLibrary::AssetSpec missing;
  missing.id = "missing";
  missing.data.path = dir_ + "/no-such-file.jpg";
  const Case cases[] = {
      {"not an image, file", AssetOf("plain text, not a photo", true)},
      {"not an image, bytes", AssetOf("plain text, not a photo", false)},
      {"truncated", AssetOf(jpeg.substr(0, jpeg.size() / 2), true)},
      {"empty file", AssetOf("", true)},
      {"empty bytes", AssetOf("", false)},
      {"missing file", library_.AddAsset(album_, missing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = RequestSync(DefaultImageManager(), *c.asset, {100, 100});
    EXPECT_EQ(out.image, nullptr);
    const Value* error = out.info.Find(kImageErrorKey);
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(error->IsString());
    // The manager puts a general message in place of an empty one, so a failure has text to
    // report.
    EXPECT_FALSE(error->string_value().empty());
  }
}

TEST_F(ImageManagerTest, AsynchronousRequestsAnswerOnAnotherThread) {
  auto good = AssetOf(testing::MarkedImage(64, 48, ".png"), true);
  auto bad = AssetOf("not an image", false);
  for (const auto& asset : {good, bad}) {
    // Both locals are captured by reference and used on the queue's thread; waiting on the
    // semaphore keeps them alive until the handler is done with them.
    Semaphore done;
    Outcome out;
    ImageRequestOptions options;  // asynchronous
    DefaultImageManager().RequestImageForAsset(
        *asset, {32, 32}, kImageContentModeAspectFit, options,
        [&](std::shared_ptr<const Image> image, const Value& info) {
          ++out.calls;
          out.image = std::move(image);
          out.info = info;
          out.thread = std::this_thread::get_id();
          // Signalled last: once the test wakes it reads the outcome and then destroys it, so the
          // handler must not touch it afterwards.
          done.Signal();
        });
    // A failed render has to reach the handler too, or this would wait forever.
    done.Wait();
    EXPECT_EQ(out.calls, 1);
    EXPECT_NE(out.thread, std::this_thread::get_id());
    if (asset == good) {
      ASSERT_NE(out.image, nullptr);
      EXPECT_EQ(FirstBitmap(*out.image)->PixelsWide(), 32);
    } else {
      EXPECT_EQ(out.image, nullptr);
      EXPECT_NE(out.info.Find(kImageErrorKey), nullptr);
    }
  }
}

// Installing a manager hands back the one installed before, null at first. Going back to null must
// give the very same renderer as before, and it leaves the later tests with the default.
TEST_F(ImageManagerTest, InstalledManagerReplacesTheDefault) {
  ImageManager& renderer = DefaultImageManager();
  auto scripted = std::make_shared<ScriptedImageManager>();
  EXPECT_EQ(SetDefaultImageManagerForTesting(scripted), nullptr);
  EXPECT_EQ(&DefaultImageManager(), scripted.get());
  EXPECT_EQ(SetDefaultImageManagerForTesting(nullptr), scripted);
  EXPECT_EQ(&DefaultImageManager(), &renderer);
}

// All five assets hold the same JPEG, so whatever differs between the answers comes from the
// script set for the identifier. The plain asset has no script and shows the ordinary answer.
TEST_F(ImageManagerTest, ScriptedManagerAnswersItsScripts) {
  using Script = ScriptedImageManager::Script;
  ScriptedImageManager manager;
  const std::string jpeg = testing::MarkedImage(80, 60, ".jpg");
  auto plain = AssetOf(jpeg, true);
  auto error = AssetOf(jpeg, true);
  auto none = AssetOf(jpeg, true);
  auto tiff = AssetOf(jpeg, true);
  auto unencodable = AssetOf(jpeg, true);
  manager.SetScript(*error->LocalIdentifier(), Script::kError);
  manager.SetScript(*none->LocalIdentifier(), Script::kNoImage);
  manager.SetScript(*tiff->LocalIdentifier(), Script::kTIFFOnly);
  manager.SetScript(*unencodable->LocalIdentifier(), Script::kEncodeFails);
  const ImageProperties jpeg_properties{kImageCompressionMethodJPEG, 0.85};

  Outcome out = RequestSync(manager, *plain, {40, 40});
  ASSERT_NE(out.image, nullptr);
  EXPECT_TRUE(
      FirstBitmap(*out.image)
          ->RepresentationUsingType(BitmapImageFileType::kJPEG, jpeg_properties)
          .has_value());

  out = RequestSync(manager, *error, {40, 40});
  EXPECT_NE(out.info.Find(kImageErrorKey), nullptr);

  // Neither an image nor an error: a caller cannot take a missing error to mean that there is an
  // image.
  out = RequestSync(manager, *none, {40, 40});
  EXPECT_EQ(out.image, nullptr);
  EXPECT_EQ(out.info.Find(kImageErrorKey), nullptr);

  out = RequestSync(manager, *tiff, {40, 40});
  ASSERT_NE(out.image, nullptr);
  // Without a bitmap representation a caller has only the TIFF data to go by, which must still be
  // fitted: 80x60 in a 40x40 box is 40 wide.
  EXPECT_EQ(FirstBitmap(*out.image), nullptr);
  std::optional<std::string> data = out.image->TIFFRepresentation();
  ASSERT_TRUE(data.has_value());
  std::optional<testing::Decoded> decoded = testing::DecodeImage(*data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 40);

  out = RequestSync(manager, *unencodable, {40, 40});
  ASSERT_NE(out.image, nullptr);
  // Here the bitmap exists and only encoding it fails, unlike the TIFF case, where there is no
  // bitmap to ask.
  ASSERT_NE(FirstBitmap(*out.image), nullptr);
  EXPECT_FALSE(
      FirstBitmap(*out.image)
          ->RepresentationUsingType(BitmapImageFileType::kJPEG, jpeg_properties)
          .has_value());

  // Fatal, because the checks below index the list. Requests are recorded in call order, so entry
  // 1 is the one scripted to fail.
  ASSERT_EQ(manager.requests().size(), 5u);
  EXPECT_EQ(manager.requests()[1].asset_id, *error->LocalIdentifier());
  EXPECT_EQ(manager.requests()[1].target_size.width, 40);
  EXPECT_TRUE(manager.requests()[1].options.synchronous);
}

}  // namespace
}  // namespace platform
