// Paths: no command-line value makes lumaroll or the bridge read outside
// the library root (inotify on sentinel directories beside it sees every
// open), no name that comes from the library makes them write outside the
// output directory (a sentinel directory beside it stays empty, nothing
// else appears around it, the library is left as it was), and links that
// the user placed in the library or in the output directory are followed.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/bridge_test_util.h"
#include "bridge/photokit_bridge.h"
#include "bridge/test_process.h"
#include "platform/library/folder_library.h"
#include "platform/model/library.h"
#include "platform/testing/memory_library.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::PathsOf;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFile;
using batch_testing::WriteFileAt;
using platform::MemoryLibrary;
using platform::testing::MarkedImage;
using test_process::Outcome;

using test_process::kProgram;

// Everything opened or read inside some directories (and the directories
// themselves) from its creation on, by any process.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::string>& dirs)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& dir : dirs) {
      const int wd = inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS);
      EXPECT_GE(wd, 0) << dir;
      dirs_[wd] = dir;
    }
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The paths opened or read since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> paths;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        paths.push_back(dirs_[event->wd] + "/" +
                        (event->len > 0 ? event->name : ""));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return paths;
  }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = base_ / "home";
    pictures_ = home_ + "/Pictures";
    out_ = base_ / "out";
    beside_ = base_ / "beside";
    fs::create_directories(out_);
    fs::create_directories(beside_);
    photo_ = MarkedImage(48, 32, ".jpg");
  }
  void TearDown() override { platform::SetSharedLibraryForTesting(nullptr); }

  void Photo(const std::string& rel, time_t mtime = 100) {
    WriteFileAt(pictures_ + "/" + rel, photo_, mtime);
  }

  Outcome Lumaroll(std::vector<std::string> args) {
    test_process::Options options;
    options.env = test_process::HomeEnvironment(home_);
    args.insert(args.begin(), kProgram);
    return test_process::Run(std::move(args), options);
  }

  // The region around the output directory holds what it held at the
  // start, and the sentinel beside it nothing.
  void ExpectNothingBesideOut(const std::vector<std::string>& around) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, around);
    EXPECT_EQ(PathsOf(beside_), std::vector<std::string>{});
  }

  TempDir base_;
  std::string home_, pictures_, out_, beside_, photo_;
};

// Album and asset identifiers that try to leave the library, through the
// program and through the bridge: nothing found, nothing written, and not
// one file or directory beside the library opened.
TEST_F(PathsTest, CommandLineValuesReadNothingOutsideTheLibrary) {
  if (kProgram == nullptr) {
    GTEST_SKIP() << "lumaroll is not built with the platform bridge";
  }
  Photo("Travel/Trip/b.jpg");
  Photo("Travel/a.jpg");
  const std::string inside = home_ + "/Sentinel", outside = base_ / "Sentinel";
  WriteFile(inside + "/s.jpg", photo_);
  WriteFile(outside + "/t.jpg", photo_);
  WriteFile(outside + "/Inner/u.jpg", photo_);
  OpenWatch watch({inside, outside, outside + "/Inner", home_});

  const std::vector<std::string> albums = {
      "../Sentinel",
      "../../Sentinel",
      inside,
      outside,
      "Travel/../../Sentinel",
      "a/../../Sentinel",
      "Travel/Trip/../../../Sentinel",
      "../Pictures/Travel",
      "./Travel",
      "Travel/./Trip",
      "Travel//Trip",
      "Travel/Trip/",
      "..",
      ".",
      "/",
      "//",
      "~/Sentinel",
      "$HOME/Sentinel",
      "Sentinel",
      "Sentinel/Inner",
      "Travel/Trip/b.jpg",
      "../Sentinel/s.jpg",
      "Travel\\..\\..\\Sentinel",
  };
  for (const std::string& value : albums) {
    SCOPED_TRACE(value);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"photos", "--album-id", value},
          {"export", "--album-id", value, "--out", out_},
          {"export", "--album-id", value, "--out", out_, "--originals"}}) {
      Outcome run = Lumaroll(args);
      EXPECT_EQ(run.status, 1) << args[0];
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: album not found\n");
    }
  }

  platform::SetSharedLibraryForTesting(
      std::make_shared<platform::FolderLibrary>(pictures_));
  for (const std::string& value : albums) {
    SCOPED_TRACE(value);
    auto doc = Parse(Take(photos_list_assets_json(value.c_str())));
    EXPECT_TRUE(doc.IsObject() && doc.HasMember("error"));
    EXPECT_EQ(photos_export_album_previews(value.c_str(), out_.c_str(), 64),
              -3);
    EXPECT_EQ(photos_export_album_originals(value.c_str(), out_.c_str()), -3);
  }
  for (const std::string& value :
       {std::string("../Sentinel/s.jpg"), inside + "/s.jpg", outside + "/t.jpg",
        std::string("Travel/../../Sentinel/s.jpg"),
        std::string("Travel/Trip/../../../Sentinel/s.jpg"),
        std::string("Travel/Trip/b.jpg/../../../../Sentinel/s.jpg"),
        std::string("../../Sentinel/Inner/u.jpg"),
        std::string("Travel/Trip/./b.jpg"), std::string("Travel//a.jpg")}) {
    SCOPED_TRACE(value);
    for (char* answer :
         {photos_export_preview_json(value.c_str(), out_.c_str(), 64, 0),
          photos_export_original_json(value.c_str(), out_.c_str(), 0)}) {
      auto doc = Parse(Take(answer));
      ASSERT_TRUE(doc.IsObject() && doc.HasMember("error"));
      EXPECT_STREQ(doc["error"].GetString(), "asset not found");
    }
  }

  EXPECT_EQ(PathsOf(out_), std::vector<std::string>{});
  // Of the home directory, only the pictures folder and the settings of
  // its location are opened (which also shows that the watch sees opens).
  bool saw_pictures = false;
  for (const std::string& path : watch.Take()) {
    saw_pictures |= path == home_ + "/Pictures";
    EXPECT_TRUE(path == home_ + "/Pictures" || path == home_ + "/.config")
        << "opened " << path;
  }
  EXPECT_TRUE(saw_pictures);
}

// Titles, file names and identifiers with separators, dots, line breaks,
// control characters and invalid UTF-8, through backup-all and export of
// each album, previews and originals: every file lands inside --out.
TEST_F(PathsTest, LibraryNamesWriteNothingOutsideOut) {
  if (kProgram == nullptr) {
    GTEST_SKIP() << "lumaroll is not built with the platform bridge";
  }
  // Names starting with "." are hidden: neither albums nor photos.
  const std::vector<std::string> dirs = {"a\\..\\..\\beside",
                                         " .. ",
                                         "..\\beside",
                                         "...",
                                         "line\nbreak",
                                         "tab\there",
                                         "ctl\x01\x1b[31m",
                                         "bad\xff\xfe",
                                         "-rf",
                                         "~",
                                         "$HOME",
                                         "*",
                                         "Folder/x\\..\\..\\beside",
                                         " ",
                                         "\xc2\xa0..\xc2\xa0"};
  const std::vector<std::string> files = {"x\\..\\..\\beside\\y.jpg",
                                          "..\\z.jpg",
                                          "\n.jpg",
                                          "\x01\x7f.jpg",
                                          "bad\xff.jpg",
                                          "a\\b.jpg",
                                          " .jpg",
                                          "..jpg",
                                          "-.jpg"};
  // Each album exports all but the hidden photos; a name that is not UTF-8
  // is escaped, "bad\xff.jpg" into "bad%FF.jpg".
  constexpr int kExported = 7;
  int n = 0;
  for (const std::string& dir : dirs) {
    for (const std::string& file : files) Photo(dir + "/" + file, 100 + n++);
  }
  const auto library = TreeOf(pictures_);
  const std::vector<std::string> around = {"beside", "home", "out"};

  // Every album directory's path is its identifier, escaped for the one
  // whose name is not UTF-8; "Folder" holds only a folder.
  std::vector<std::string> ids;
  for (const std::string& dir : dirs) {
    if (dir[0] != '.') ids.push_back(dir == "bad\xff\xfe" ? ".bad%FF%FE" : dir);
  }

  for (const char* originals : {"", "--originals"}) {
    SCOPED_TRACE(originals);
    const std::string out = out_ + (*originals ? "/originals" : "/previews");
    std::vector<std::string> args = {"backup-all", "--out", out + "/backup"};
    if (*originals) args.push_back(originals);
    Outcome backup = Lumaroll(args);
    EXPECT_EQ(backup.status, 0) << backup.err;
    // " .. ", " " and no-break spaces around ".." all give "Untitled": the
    // three albums share that directory, where previews stay apart by
    // their identifiers, but the third album's originals find both their
    // names and their index-prefixed names taken and are not written.
    EXPECT_EQ(
        test_process::ExportedCount(backup.err),
        static_cast<int>(ids.size()) * kExported - (*originals ? kExported : 0))
        << backup.err;
    int album = 0;
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      const std::string dir = out + "/album" + std::to_string(album++);
      fs::create_directories(dir);
      std::vector<std::string> args = {"export", "--album-id", id, "--out",
                                       dir};
      if (*originals) args.push_back(originals);
      Outcome run = Lumaroll(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(test_process::ExportedCount(run.err), kExported) << run.err;
    }
  }
  ExpectNothingBesideOut(around);
  EXPECT_EQ(TreeOf(pictures_), library);
}

// The same over a memory library, whose names may hold "/" and ".."
// outright and point at the sentinel: every single-asset export, batch
// export and backup writes only inside the output directory.
TEST_F(PathsTest, BridgeWritesNothingOutsideTheOutputDirectory) {
  auto library = std::make_shared<MemoryLibrary>();
  platform::SetSharedLibraryForTesting(library);
  const std::string escape = "../beside/", absolute = beside_ + "/";
  const std::vector<std::optional<std::string>> names = {
      escape + "x",
      absolute + "y",
      "a/../../beside/z",
      "..",
      ".",
      "",
      std::nullopt,
      "\\..\\beside",
      "line\n../beside",
      "bad\xff/../beside",
      "/",
      "../../../../../../../../" + absolute.substr(1) + "deep",
  };
  auto bytes = std::make_shared<const std::string>(photo_);
  std::vector<std::string> asset_ids;
  std::vector<std::string> album_ids;
  auto folder = library->AddFolder({"folder-id", escape + "folder"});
  int n = 0;
  for (const auto& name : names) {
    // Each name serves as an album title, an asset identifier and an
    // original file name.
    const std::string id = "album" + std::to_string(n);
    auto album = library->AddAlbum({id, name}, n % 2 ? folder : nullptr);
    album_ids.push_back(id);
    for (int i = 0; i < 2; ++i) {
      MemoryLibrary::AssetSpec details;
      details.id = name ? std::optional<std::string>(*name + std::to_string(i))
                        : std::nullopt;
      details.data.bytes = bytes;
      details.creation_date =
          platform::Date(std::chrono::seconds(1000 + n * 10 + i));
      MemoryLibrary::ResourceSpec resource;
      resource.original_filename = name;
      resource.data.bytes = bytes;
      details.resources.push_back(resource);
      library->AddAsset(album, details);
      if (details.id) asset_ids.push_back(*details.id);
    }
    ++n;
  }

  int index = 0;
  for (const std::string& id : asset_ids) {
    SCOPED_TRACE(id);
    for (char* answer :
         {photos_export_preview_json(id.c_str(), out_.c_str(), 32, index),
          photos_export_original_json(id.c_str(), out_.c_str(), index)}) {
      auto doc = Parse(Take(answer));
      if (id.find('\xff') != std::string::npos) {
        // Not UTF-8: no platform string, so no asset has it.
        EXPECT_STREQ(doc["error"].GetString(), "asset not found");
        continue;
      }
      ASSERT_TRUE(doc.IsObject() && doc.HasMember("filename"))
          << (doc.IsObject() && doc.HasMember("error")
                  ? doc["error"].GetString()
                  : "");
      const std::string filename = doc["filename"].GetString();
      EXPECT_EQ(filename.find('/'), std::string::npos) << filename;
      EXPECT_TRUE(fs::is_regular_file(out_ + "/" + filename)) << filename;
    }
    ++index;
  }
  for (const std::string& id : album_ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(
        photos_export_album_previews(id.c_str(), (out_ + "/p").c_str(), 32), 2);
    EXPECT_EQ(photos_export_album_originals(id.c_str(), (out_ + "/o").c_str()),
              2);
  }
  EXPECT_GT(photos_backup_all((out_ + "/backup").c_str(), 32, 0), 0);
  EXPECT_GT(photos_backup_all((out_ + "/backup").c_str(), 32, 1), 0);
  ExpectNothingBesideOut({"beside", "out"});
}

// Links the user made are the user's own: an album that is a link to a
// directory elsewhere is listed and exported, an output directory that is
// a link is written through, and so is an album directory inside --out
// that is one.
TEST_F(PathsTest, LinksPlacedByTheUserAreFollowed) {
  if (kProgram == nullptr) {
    GTEST_SKIP() << "lumaroll is not built with the platform bridge";
  }
  const std::string elsewhere = base_ / "elsewhere";
  WriteFile(elsewhere + "/e1.jpg", photo_);
  WriteFile(elsewhere + "/e2.jpg", photo_);
  fs::create_directories(pictures_);
  fs::create_directory_symlink(elsewhere, pictures_ + "/Linked");

  Outcome albums = Lumaroll({"albums"});
  EXPECT_EQ(albums.out, "Linked\tLinked\n");

  const std::string real_out = base_ / "real-out";
  fs::create_directories(real_out);
  fs::create_directory_symlink(real_out, base_ / "out-link");
  Outcome run = Lumaroll({"export", "--album-id", "Linked", "--out",
                          base_ / "out-link", "--originals"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PathsOf(real_out), (std::vector<std::string>{"e1.jpg", "e2.jpg"}));

  const std::string album_out = base_ / "album-out";
  fs::create_directories(album_out);
  fs::create_directory_symlink(album_out, out_ + "/Linked");
  Outcome backup = Lumaroll({"backup-all", "--out", out_, "--originals"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(test_process::ExportedCount(backup.err), 2) << backup.err;
  EXPECT_EQ(PathsOf(album_out), (std::vector<std::string>{"e1.jpg", "e2.jpg"}));
}

}  // namespace
}  // namespace bridge
