// Tests of the render-ahead: what a walk through an album hands out is what
// rendering each photo in turn gives, byte for byte, failures included; each
// photo is rendered once; a photo replaced after its render began is
// rendered from its new content.
#include "platform/managers/render_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/imaging/image.h"
#include "platform/managers/album_order.h"
#include "platform/managers/recent_album_fetch.h"
#include "platform/render/image_render.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/test_images.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

RenderedImage RenderSource(const DataSource& data, int width, int height) {
  return data.bytes != nullptr ? RenderImageData(*data.bytes, width, height)
                               : RenderImageFile(data.path, width, height);
}

// The preview the bridge makes of a render: its JPEG at factor 0.85, or the
// render's error text.
std::string PreviewOf(const RenderedImage& rendered) {
  if (rendered.image == nullptr) return "error: " + rendered.error;
  const auto* bitmap = dynamic_cast<const BitmapImageRep*>(
      rendered.image->Representations().at(0).get());
  if (bitmap == nullptr) return "no bitmap";
  std::optional<std::string> jpeg = bitmap->RepresentationUsingType(
      BitmapImageFileType::kJPEG, {kImageCompressionMethodJPEG, 0.85});
  return jpeg ? *jpeg : "no encoding";
}

// The real renderer, counting its renders per file and able to hold the
// render of one file until released.
class CountingRenderer {
 public:
  RenderAhead::Renderer Function() {
    return [this](const DataSource& data, int width, int height) {
      const std::string name = fs::path(data.path).filename().string();
      {
        std::unique_lock<std::mutex> lock(mu_);
        ++started_[name];
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_ != name; });
      }
      if (before_) before_(name);
      RenderedImage rendered = RenderSource(data, width, height);
      std::lock_guard<std::mutex> lock(mu_);
      ++finished_[name];
      if (std::this_thread::get_id() != caller_) ++ahead_;
      changed_.notify_all();
      return rendered;
    };
  }

  // Runs `before` with the file's name at the start of each render, before
  // it reads the file. Set before the first render.
  void BeforeEachRender(std::function<void(const std::string&)> before) {
    before_ = std::move(before);
  }
  void Hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = name;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
    changed_.notify_all();
  }
  void WaitUntilStarted(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return started_[name] > 0; });
  }
  // False when the render of `name` has not started within `limit`.
  bool WaitUntilStarted(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return started_[name] > 0; });
  }
  std::map<std::string, int> finished() {
    std::lock_guard<std::mutex> lock(mu_);
    return finished_;
  }
  // Renders made on a thread other than the one that made this.
  int ahead() {
    std::lock_guard<std::mutex> lock(mu_);
    return ahead_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string held_;
  std::map<std::string, int> started_;
  std::map<std::string, int> finished_;
  const std::thread::id caller_ = std::this_thread::get_id();
  int ahead_ = 0;
  std::function<void(const std::string&)> before_;
};

class RenderAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumaroll_render_ahead_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An album of `count` photos in files p00.jpg, p01.png, ...: sizes,
  // formats and orientations vary. Those at `damaged` positions are cut
  // short, and one of them, when there are two, is a small lossless WebP
  // with a flipped bit, whose black tile libvips can hand back with no
  // error.
  // Photos are numbered on from those of the albums made before; `album`
  // null is the fixture's album.
  void MakeAlbum(int count, const std::vector<int>& damaged = {},
                 std::shared_ptr<const AssetCollection> album = nullptr) {
    if (album == nullptr) album = album_;
    for (int i = 0; i < count; ++i) {
      const int k = static_cast<int>(names_.size());
      const auto bad = std::find(damaged.begin(), damaged.end(), i);
      const bool webp = bad != damaged.end() && bad != damaged.begin();
      const char* suffix = webp ? ".webp" : i % 3 == 1 ? ".png" : ".jpg";
      std::string data = testing::MarkedImage(300 + 37 * k, 200 + 23 * k,
                                              suffix, 1 + k % 8, k % 5 == 4);
      if (webp) {
        data = FromHex(
            "5249464636000000574542505650384c290000002f07c00110993244f43f36"
            "11f1ff0061b65151ce9f73af231890091008a4b04d9e00043db61e43ff0000");
      } else if (bad != damaged.end()) {
        data.resize(data.size() / 2);
      }
      char name[16];
      std::snprintf(name, sizeof name, "p%02d%s", k, suffix);
      names_.push_back(name);
      Write(name, data);
      MemoryLibrary::AssetSpec details;
      details.id = *album->LocalIdentifier() + "/" + name;
      details.data.path = dir_ + "/" + name;
      library_.AddAsset(album, std::move(details));
    }
  }

  static std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(
          std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
  }

  void Write(const std::string& name, const std::string& data) {
    // A new file under the name, as a photo replaced by an editor is.
    const std::string temporary = dir_ + "/.new";
    std::ofstream(temporary, std::ios::binary) << data;
    fs::rename(temporary, dir_ + "/" + name);
  }

  // The album's assets, fetched as an export fetches them and told to the
  // image manager, which notes them for the render-ahead.
  FetchResult<Asset> Fetch() { return FetchAlbum(*album_); }
  FetchResult<Asset> FetchAlbum(const AssetCollection& album) {
    FetchResult<Asset> assets =
        library_.FetchAssetsInAssetCollection(album, nullptr);
    NoteAlbumAssetFetch(album, nullptr, assets);
    return assets;
  }
  // The collections of the top level (`folder` null) or a folder, listed as
  // a backup lists them.
  void List(const CollectionList* folder) {
    NoteCollectionListing(
        folder,
        folder == nullptr
            ? library_.FetchTopLevelUserCollections(nullptr)
            : library_.FetchCollectionsInCollectionList(*folder, nullptr));
  }

  std::string dir_;
  std::vector<std::string> names_;
  MemoryLibrary library_;
  std::shared_ptr<const AssetCollection> album_ =
      library_.AddAlbum({"album", "Album"});
};

struct WalkCase {
  const char* what;
  int workers;
  uint64_t budget;
  bool renders_ahead;
};

const WalkCase kWalkCases[] = {
    {"four workers", 4, 1ull << 30, true},
    {"one worker", 1, 1ull << 30, true},
    // Nothing fits: every photo is its caller's to render.
    {"no budget", 4, 1, false},
};

// Walks the album with a render-ahead of each kind, for two boxes; checks
// each preview against `want` (the sequential ones, by box) and gives the
// number of renders of each file.
std::vector<std::map<std::string, int>> Walk(
    const FetchResult<Asset>& assets,
    const std::map<int, std::vector<std::string>>& want) {
  std::vector<std::map<std::string, int>> renders;
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.what);
    for (const auto& [box, previews] : want) {
      SCOPED_TRACE(box);
      CountingRenderer renderer;
      RenderAhead ahead(c.workers, c.budget, renderer.Function());
      for (size_t i = 0; i < assets.count(); ++i) {
        EXPECT_EQ(PreviewOf(ahead.Render(*assets.ObjectAt(i), box, box)),
                  previews[i])
            << i;
      }
      ahead.Stop();
      EXPECT_EQ(renderer.ahead() > 0, c.renders_ahead);
      renders.push_back(renderer.finished());
    }
  }
  return renders;
}

std::map<int, std::vector<std::string>> SequentialPreviews(
    const FetchResult<Asset>& assets) {
  std::map<int, std::vector<std::string>> want;
  for (int box : {64, 256}) {
    for (const auto& asset : assets) {
      want[box].push_back(PreviewOf(RenderSource(asset->Data(), box, box)));
    }
  }
  return want;
}

TEST_F(RenderAheadTest, WalkGivesTheSequentialPreviewsRenderingEachOnce) {
  MakeAlbum(12);
  const FetchResult<Asset> assets = Fetch();
  const auto want = SequentialPreviews(assets);
  for (const std::map<std::string, int>& renders : Walk(assets, want)) {
    std::map<std::string, int> once;
    for (const std::string& name : names_) once[name] = 1;
    EXPECT_EQ(renders, once);
  }
}

// Damaged photos in the middle fail alone, each with the text a render of
// it alone gives, and the photos beside them are exported as ever.
TEST_F(RenderAheadTest, DamagedPhotosFailAloneWithTheirOwnText) {
  MakeAlbum(12, {4, 5, 9});
  const FetchResult<Asset> assets = Fetch();
  const auto want = SequentialPreviews(assets);
  for (int i : {4, 5, 9}) ASSERT_TRUE(want.at(64)[i].starts_with("error: "));
  Walk(assets, want);
}

TEST_F(RenderAheadTest, PhotoReplacedAfterItsRenderBeganIsRenderedAnew) {
  MakeAlbum(6);
  const std::string replacement =
      testing::MarkedImage(120, 480, ".jpg", 1, false);
  for (bool during : {true, false}) {
    SCOPED_TRACE(during ? "replaced while rendering" : "replaced after");
    CountingRenderer renderer;
    RenderAhead ahead(2, 1ull << 30, renderer.Function());
    const FetchResult<Asset> assets = Fetch();
    const Asset& third = *assets.ObjectAt(3);
    const std::string original = PreviewOf(RenderSource(third.Data(), 96, 96));
    if (during) renderer.Hold(names_[3]);
    ahead.Render(*assets.ObjectAt(0), 96, 96);
    ahead.Render(*assets.ObjectAt(1), 96, 96);  // starts 2, 3, ...
    renderer.WaitUntilStarted(names_[3]);
    if (!during) {
      ahead.Render(*assets.ObjectAt(2), 96, 96);
      while (renderer.finished()[names_[3]] == 0) std::this_thread::yield();
    }
    Write(names_[3], replacement);
    renderer.Release();
    const std::string got = PreviewOf(ahead.Render(third, 96, 96));
    EXPECT_EQ(got, PreviewOf(RenderSource(third.Data(), 96, 96)));
    EXPECT_NE(got, original);
    ahead.Stop();
    Write(names_[3],
          testing::MarkedImage(300 + 37 * 3, 200 + 23 * 3, ".jpg", 4, false));
  }
}

// A photo rewritten in place while it renders ahead, then put back with its
// inode, size and time as they were before the hand-over: what the render
// read is not the photo now, so the photo is rendered anew.
TEST_F(RenderAheadTest,
       PhotoRewrittenInPlaceDuringItsRenderAndRestoredIsRenderedAnew) {
  MakeAlbum(6);
  const std::string path = dir_ + "/" + names_[3];
  std::ifstream in(path, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), {});
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const auto rewrite = [&path](const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  };
  CountingRenderer renderer;
  renderer.BeforeEachRender([&](const std::string& name) {
    if (name == names_[3]) {
      rewrite(testing::MarkedImage(120, 480, ".jpg", 1, false));
    }
  });
  // One worker renders in order: once it has begun the fifth photo, the
  // fourth's render has ended, with its end-of-render check.
  RenderAhead ahead(1, 1ull << 30, renderer.Function());
  const FetchResult<Asset> assets = Fetch();
  const Asset& fourth = *assets.ObjectAt(3);
  renderer.Hold(names_[4]);
  for (size_t i = 0; i < 3; ++i) ahead.Render(*assets.ObjectAt(i), 96, 96);
  renderer.WaitUntilStarted(names_[4]);
  rewrite(original);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat restored;
  ASSERT_EQ(stat(path.c_str(), &restored), 0);
  ASSERT_EQ(restored.st_ino, before.st_ino);
  ASSERT_EQ(restored.st_size, before.st_size);
  const std::string got = PreviewOf(ahead.Render(fourth, 96, 96));
  renderer.Release();
  ahead.Stop();
  EXPECT_EQ(got, PreviewOf(RenderSource(fourth.Data(), 96, 96)));
  EXPECT_EQ(renderer.finished()[names_[3]], 2);
}

// The positions a walk renders ahead, and the room it leaves for the albums
// after its own, at the album's end.
TEST(RenderAheadScheduleTest, ExactCountsAtTheAlbumsEnd) {
  struct Case {
    size_t count, position, ahead, end, room;
  };
  const Case cases[] = {
      {10, 0, 4, 5, 0},  {10, 5, 4, 10, 0}, {10, 6, 4, 10, 1},
      {10, 7, 4, 10, 2}, {10, 9, 4, 10, 4}, {1, 0, 2, 1, 2},
      {10, 3, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "position " << c.position << " of " << c.count << ", "
                 << c.ahead << " ahead");
    EXPECT_EQ(ScheduledAheadEnd(c.count, c.position, c.ahead), c.end);
    EXPECT_EQ(RoomAfterAlbum(c.count, c.position, c.ahead), c.room);
  }
}

TEST_F(RenderAheadTest, OnlyAWalkInOrderRendersAhead) {
  MakeAlbum(8);
  CountingRenderer renderer;
  RenderAhead ahead(4, 1ull << 30, renderer.Function());
  const FetchResult<Asset> assets = Fetch();
  // Jumps, backwards and forwards, and a change of box in mid-walk.
  ahead.Render(*assets.ObjectAt(4), 64, 64);
  ahead.Render(*assets.ObjectAt(2), 64, 64);
  ahead.Render(*assets.ObjectAt(6), 64, 64);
  ahead.Render(*assets.ObjectAt(7), 80, 80);
  ahead.Stop();
  const std::map<std::string, int> finished = renderer.finished();
  EXPECT_EQ(
      finished,
      (std::map<std::string, int>{
          {names_[2], 1}, {names_[4], 1}, {names_[6], 1}, {names_[7], 1}}));
}

// An update keeps the current previews instead of asking for them: those
// are never rendered ahead, and the walk goes on past them, so the stale
// ones after them are rendered ahead still. Each stale photo is rendered
// once and comes out as it does alone.
TEST_F(RenderAheadTest, KeptOutputsAreSkippedAndTheWalkGoesOnPastThem) {
  MakeAlbum(16);
  CountingRenderer renderer;
  // Nor does the walk go on into the next listed album, whose current
  // photos are not known yet.
  List(nullptr);
  std::atomic<bool> next_album_asked{false};
  RenderAhead ahead(4, 1ull << 30, renderer.Function(),
                    [&next_album_asked](const AlbumFetch&) {
                      next_album_asked = true;
                      return std::shared_ptr<const AlbumFetch>();
                    });
  const FetchResult<Asset> assets = Fetch();
  // The export numbers its photos from 1; those of positions 2 to 9 are
  // current, more than the renders ahead of position 1.
  const auto kept = [](size_t position) {
    return position >= 2 && position <= 9;
  };
  const RenderAhead::KeptCheck check = [&kept](const Asset&, uint64_t index) {
    return kept(index - 1);
  };
  for (size_t i = 0; i < assets.count(); ++i) {
    SCOPED_TRACE(i);
    const Asset& asset = *assets.ObjectAt(i);
    ahead.NoteKeptOutputs(asset, i + 1, 64, 64, check);
    if (kept(i)) {
      ahead.NoteKept(asset, 64, 64);
      continue;
    }
    if (i == 10) {
      EXPECT_TRUE(
          renderer.WaitUntilStarted(names_[11], std::chrono::seconds(60)));
    }
    EXPECT_EQ(PreviewOf(ahead.Render(asset, 64, 64)),
              PreviewOf(RenderSource(asset.Data(), 64, 64)));
  }
  ahead.Stop();
  std::map<std::string, int> once;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!kept(i)) once[names_[i]] = 1;
  }
  EXPECT_EQ(renderer.finished(), once);
  EXPECT_GT(renderer.ahead(), 0);
  EXPECT_FALSE(next_album_asked);
}

// A backup walks the albums in the order they are listed: near the end of
// one, renders go on into the next one's first photos, which are handed out
// when that album is fetched and walked. Each photo is rendered once and
// comes out as it does alone. Walked against the listing's order, an album
// keeps its renders to itself.
TEST_F(RenderAheadTest, WalkGoesOnIntoTheNextListedAlbum) {
  const auto second = library_.AddAlbum({"second", "Second"});
  const auto folder = library_.AddFolder({"folder/", "Folder"});
  const auto third = library_.AddAlbum({"folder/third", "Third"}, folder);
  MakeAlbum(5);
  MakeAlbum(3, {}, second);
  MakeAlbum(4, {}, third);
  const std::vector<std::shared_ptr<const AssetCollection>> albums = {
      album_, second, third};
  const std::vector<size_t> first_photo = {0, 5, 8};
  // The listing a backup walks.
  List(nullptr);
  List(folder.get());

  CountingRenderer renderer;
  RenderAhead ahead(4, 1ull << 30, renderer.Function(),
                    [this](const AlbumFetch& fetch) {
                      return FetchAlbumAfter(library_, fetch);
                    });
  for (size_t a = 0; a < albums.size(); ++a) {
    SCOPED_TRACE(a);
    if (a > 0) {
      // Begun before its album is fetched; with room left after the second
      // album, the walk goes on past it into the third.
      for (size_t later = a; later < albums.size(); ++later) {
        EXPECT_TRUE(renderer.WaitUntilStarted(names_[first_photo[later]],
                                              std::chrono::seconds(60)))
            << later;
      }
    }
    const FetchResult<Asset> assets = FetchAlbum(*albums[a]);
    for (const auto& asset : assets) {
      EXPECT_EQ(PreviewOf(ahead.Render(*asset, 64, 64)),
                PreviewOf(RenderSource(asset->Data(), 64, 64)));
    }
  }
  ahead.Stop();
  std::map<std::string, int> once;
  for (const std::string& name : names_) once[name] = 1;
  EXPECT_EQ(renderer.finished(), once);

  // The last album, then the first: nothing of the second is rendered.
  CountingRenderer against_order;
  RenderAhead other(4, 1ull << 30, against_order.Function(),
                    [this](const AlbumFetch& fetch) {
                      return FetchAlbumAfter(library_, fetch);
                    });
  for (const auto& album : {third, album_}) {
    for (const auto& asset : FetchAlbum(*album)) {
      other.Render(*asset, 64, 64);
    }
  }
  other.Stop();
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(against_order.finished().count(names_[i]), 0u) << names_[i];
  }
}

// An update that keeps nothing (into an empty or a stale folder) goes on
// into the next listed album as a plain walk does; one that kept an output
// of its album stays in it.
TEST_F(RenderAheadTest, UpdateThatKeepsNothingGoesOnIntoTheNextAlbum) {
  const auto second = library_.AddAlbum({"second", "Second"});
  MakeAlbum(5);
  MakeAlbum(3, {}, second);
  List(nullptr);
  for (bool keeps_first : {false, true}) {
    SCOPED_TRACE(keeps_first);
    CountingRenderer renderer;
    std::atomic<bool> next_album_asked{false};
    RenderAhead ahead(4, 1ull << 30, renderer.Function(),
                      [&](const AlbumFetch& fetch) {
                        next_album_asked = true;
                        return FetchAlbumAfter(library_, fetch);
                      });
    const RenderAhead::KeptCheck none = [](const Asset&, uint64_t) {
      return false;
    };
    const FetchResult<Asset> assets = Fetch();
    for (size_t i = 0; i < assets.count(); ++i) {
      const Asset& asset = *assets.ObjectAt(i);
      ahead.NoteKeptOutputs(asset, i, 64, 64, none);
      if (keeps_first && i == 0) {
        ahead.NoteKept(asset, 64, 64);
        continue;
      }
      ahead.Render(asset, 64, 64);
    }
    if (!keeps_first) {
      EXPECT_TRUE(
          renderer.WaitUntilStarted(names_[5], std::chrono::seconds(60)));
    }
    ahead.Stop();
    EXPECT_EQ(next_album_asked.load(), !keeps_first);
    EXPECT_EQ(renderer.finished().count(names_[5]), keeps_first ? 0u : 1u);
  }
}

// Once the previews' quality is known, a photo from a file is encoded as it
// is decoded and held as its JPEG alone: the same bytes as encoding its
// pixels, the same failures, and the same pixels again when asked for.
TEST(RenderEncodedAheadTest, HoldsTheJPEGThatItsPixelsWouldGive) {
  char tmpl[] = "/tmp/lumaroll_render_encoded_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const char* suffix : {".jpg", ".png"}) {
    SCOPED_TRACE(suffix);
    const std::string data = testing::MarkedImage(900, 600, suffix, 6, true);
    const std::string path = dir + "/photo" + suffix;
    std::ofstream(path, std::ios::binary) << data;
    const std::string cut_path = dir + "/cut" + suffix;
    std::ofstream(cut_path, std::ios::binary)
        << data.substr(0, data.size() / 2);

    // Bytes in memory always give their pixels; encoding them sets the
    // quality.
    const RenderedImage from_memory = RenderImageData(data, 200, 200);
    ASSERT_NE(from_memory.image, nullptr);
    const auto& pixels = dynamic_cast<const BitmapImageRep&>(
        *from_memory.image->Representations().at(0));
    EXPECT_FALSE(pixels.HoldsJPEG());
    const std::string want = PreviewOf(from_memory);
    ASSERT_EQ(RecentJPEGFactor(), 0.85);

    const RenderedImage from_file = RenderImageFile(path, 200, 200);
    ASSERT_NE(from_file.image, nullptr);
    const auto& held = dynamic_cast<const BitmapImageRep&>(
        *from_file.image->Representations().at(0));
    EXPECT_TRUE(held.HoldsJPEG());
    EXPECT_EQ(held.PixelsWide(), pixels.PixelsWide());
    EXPECT_EQ(held.PixelsHigh(), pixels.PixelsHigh());
    EXPECT_EQ(held.SamplesPerPixel(), pixels.SamplesPerPixel());
    EXPECT_EQ(PreviewOf(from_file), want);
    // Another quality, and the pixels themselves, from a second render.
    const ImageProperties other{kImageCompressionMethodJPEG, 0.6};
    EXPECT_EQ(
        held.RepresentationUsingType(BitmapImageFileType::kJPEG, other),
        pixels.RepresentationUsingType(BitmapImageFileType::kJPEG, other));
    EXPECT_EQ(held.TIFFRepresentation(), pixels.TIFFRepresentation());

    EXPECT_EQ(RenderImageFile(cut_path, 200, 200).error,
              RenderImageData(data.substr(0, data.size() / 2), 200, 200).error);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
