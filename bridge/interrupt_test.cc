// SIGINT and SIGTERM at random moments of lumaroll's export and backup-all,
// previews and originals, in a loop of many runs over one pictures folder:
// the signal never ends the process, the notice is printed at most once
// (exactly once when the run stopped early), no export starts after it, the
// exit status and closing line are the command's for what was exported, and
// the output holds exactly the files exported so far, each whole: previews
// decode without error, originals equal their sources byte for byte.
//
// The moment is chosen by waiting for the k-th progress line and then a
// small random delay; the delay is the point of the test, not a means of
// synchronisation. The seed is printed with every failure and can be given
// in LUMAROLL_INTERRUPT_SEED to repeat a run.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/export_batch_internal.h"
#include "bridge/photokit_bridge.h"
#include "bridge/test_process.h"
#include "gtest/gtest.h"
#include "platform/library/folder_library.h"
#include "platform/managers/image_manager.h"
#include "platform/model/library.h"
#include "platform/testing/scripted_managers.h"
#include "platform/testing/test_images.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using batch_testing::ReadFile;
using batch_testing::TempDir;
using batch_testing::TreeOf;
using batch_testing::WriteFileAt;
using platform::testing::DecodeImage;
using platform::testing::MarkedImage;
using test_process::Options;
using test_process::Outcome;
using test_process::Process;

using test_process::kProgram;

// Interrupted runs per kind of run; four kinds.
constexpr int kRunsPerKind = 13;
// The longest delay after the chosen progress line.
constexpr int kMaxDelayMicros = 4000;
constexpr char kSize[] = "256";

// One export the run may make, in the order the command makes them.
struct Planned {
  std::string album;   // the album's directory below --out ("" for export)
  std::string source;  // path of the photo below the pictures folder
  std::string name;    // the file written, below the album's directory
  bool fails = false;  // a damaged photo: its preview fails
};

uint64_t Seed() {
  if (const char* given = getenv("LUMAROLL_INTERRUPT_SEED")) {
    return std::strtoull(given, nullptr, 10);
  }
  return std::random_device{}();
}

class InterruptTest : public ::testing::Test {
 protected:
  static constexpr const char* kAlbums[] = {"Album", "Folder/Inner", "Zed"};

  void SetUp() override {
    if (kProgram == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    pictures_ = home_ / "Pictures";
    // "Album" starts with a damaged photo, so that a run interrupted after
    // it has exported nothing and failed once.
    const int counts[] = {16, 8, 6};
    const std::string photos[] = {MarkedImage(800, 600, ".jpg"),
                                  MarkedImage(600, 800, ".png"),
                                  MarkedImage(640, 480, ".jpg", 6)};
    for (int a = 0; a < 3; ++a) {
      const std::string album = kAlbums[a];
      std::string sanitized = album;
      for (char& c : sanitized) c = c == '/' ? '_' : c;
      for (int i = 0; i < counts[a]; ++i) {
        const bool broken = a == 0 && i == 0;
        const std::string& data = photos[i % 3];
        const std::string base = (broken ? "broken" : "p" + std::to_string(i)) +
                                 std::string(i % 3 == 1 ? ".png" : ".jpg");
        Planned p;
        p.album = album;
        p.source = album + "/" + base;
        char index[16];
        std::snprintf(index, sizeof index, "%04d_", i);
        p.fails = broken;
        WriteFileAt(pictures_ + "/" + p.source,
                    broken ? data.substr(0, data.size() / 3) : data, 100 + i);
        previews_.push_back(p);
        previews_.back().name = index + sanitized + "_" + base + ".jpg";
        originals_.push_back(p);
        originals_.back().name = base;
        originals_.back().fails = false;
      }
    }
  }

  // Runs one command, interrupted with `sig` once the `k`-th progress line
  // has been drawn and `delay_us` more microseconds have passed (a second
  // signal follows at once with `twice`), and checks what it left.
  void RunInterrupted(bool backup, bool originals, int sig, int k, int delay_us,
                      bool twice) {
    const std::string out = home_ / ("out-" + std::to_string(run_++));
    fs::create_directories(out);
    std::vector<std::string> args = {kProgram};
    if (backup) {
      args.insert(args.end(), {"backup-all", "--out", out});
    } else {
      args.insert(args.end(), {"export", "--album-id", "Album", "--out", out});
    }
    if (originals) {
      args.push_back("--originals");
    } else {
      args.insert(args.end(), {"--size", kSize});
    }
    // The plan: every export the command would make if not interrupted.
    std::vector<Planned> plan;
    for (const Planned& p : originals ? originals_ : previews_) {
      if (backup || p.album == "Album") plan.push_back(p);
    }

    // The child starts with both signals blocked, as lumaroll blocks them
    // first thing: a signal sent before main() runs is then held for it
    // instead of ending the process in the C runtime's start-up.
    Options options;
    options.env = test_process::HomeEnvironment(home_.path());
    // Renders ahead are in flight whatever the machine's CPUs.
    options.env.push_back("LUMAROLL_JOBS=4");
    options.block_interrupts = true;
    Process run(args, options);
    run.WaitForError([k](const std::string& err) {
      return test_process::ProgressLines(err) >= k;
    });
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    while (std::chrono::steady_clock::now() < until) {
    }
    run.Kill(sig);
    if (twice) run.Kill(sig == SIGINT ? SIGTERM : SIGINT);
    Outcome outcome = run.Wait();
    const std::string& err = outcome.err;
    SCOPED_TRACE(err);

    ASSERT_EQ(outcome.signal, 0) << "ended by a signal";
    const int attempts = test_process::ProgressLines(err);
    ASSERT_LE(attempts, static_cast<int>(plan.size()));
    const int notices = test_process::Notices(err);
    EXPECT_LE(notices, 1);
    if (attempts < static_cast<int>(plan.size())) {
      EXPECT_EQ(notices, 1);
    }
    const size_t notice = err.find(test_process::kNotice);
    if (notice != std::string::npos) {
      // The export in progress may still be drawn; no other starts.
      EXPECT_LE(test_process::ProgressLines(err.substr(notice)), 1);
    }

    // Exactly the files of the attempts that succeed, each whole.
    std::map<std::string, std::string> want_files;
    std::vector<std::string> reached;  // album directories, in order
    int exported = 0;
    for (int i = 0; i < attempts; ++i) {
      const Planned& p = plan[i];
      const std::string dir = backup ? p.album + "/" : "";
      if (!p.fails) {
        want_files[dir + p.name] = p.source;
        ++exported;
      }
    }
    const auto tree = TreeOf(out);
    std::vector<std::string> dirs;
    for (const auto& [path, data] : tree) {
      if (path.ends_with("/")) {
        dirs.push_back(path);
        continue;
      }
      auto want = want_files.find(path);
      if (want == want_files.end()) {
        ADD_FAILURE() << "unexpected file " << path;
        continue;
      }
      if (originals) {
        EXPECT_EQ(data, ReadFile(pictures_ + "/" + want->second)) << path;
      } else {
        EXPECT_TRUE(DecodeImage(data).has_value()) << path << " is not whole";
      }
      want_files.erase(want);
    }
    for (const auto& [path, source] : want_files) {
      ADD_FAILURE() << "missing " << path;
    }
    if (backup) ExpectAlbumDirectories(dirs, plan, attempts);

    // The closing line and status of what was exported; the notice may
    // come after it when the signal arrived as the command ended.
    std::string rest = err;
    if (rest.ends_with(test_process::kNotice)) {
      rest.resize(rest.size() - std::string(test_process::kNotice).size());
    }
    // A failed photo is named before the closing line and counted after it;
    // a run of failures only ends as the album export always has.
    std::string closing;
    int status = 0;
    const int failed = attempts - exported;
    if (exported == 0 && failed > 0) {
      closing = "\nerror: all exports failed\n";
      status = 1;
    } else if (backup) {
      closing = "\nexported " + std::to_string(exported) +
                (originals ? " original" : " preview") +
                " files across 3 albums to " + out + "\n";
    } else {
      closing = "\nexported " + std::to_string(exported) +
                (originals ? " original files" : " photos") + " to " + out +
                "\n";
    }
    if (failed > 0) {
      EXPECT_NE(rest.find("\nfailed: Album/broken.jpg: failed to render "
                          "image"),
                std::string::npos)
          << rest;
      if (status == 0)
        closing += std::to_string(failed) + " failed (named above)\n";
    }
    EXPECT_TRUE(rest.ends_with(closing)) << "want " << closing;
    EXPECT_EQ(outcome.status, status);
  }

  // The album directories of a backup are those of the albums reached: the
  // albums up to the one of the last attempt, and perhaps the next one when
  // the interrupt came after its directory was made.
  static void ExpectAlbumDirectories(const std::vector<std::string>& dirs,
                                     const std::vector<Planned>& plan,
                                     int attempts) {
    int last = -1;
    if (attempts > 0) {
      for (int a = 0; a < 3; ++a) {
        if (plan[attempts - 1].album == kAlbums[a]) last = a;
      }
    }
    auto dirs_of = [](int albums) {
      std::vector<std::string> want;
      if (albums > 0) want.push_back("Album/");
      if (albums > 1) want.insert(want.end(), {"Folder/", "Folder/Inner/"});
      if (albums > 2) want.push_back("Zed/");
      return want;
    };
    if (attempts == static_cast<int>(plan.size())) {
      EXPECT_EQ(dirs, dirs_of(3));
    } else {
      EXPECT_TRUE(dirs == dirs_of(last + 1) || dirs == dirs_of(last + 2))
          << ::testing::PrintToString(dirs);
    }
  }

  // kRunsPerKind interrupted runs of one command.
  void Loop(bool backup, bool originals) {
    const uint64_t seed = Seed();
    SCOPED_TRACE("LUMAROLL_INTERRUPT_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    const int assets = backup ? 30 : 16;
    for (int r = 0; r < kRunsPerKind; ++r) {
      const int sig = r % 2 == 0 ? SIGINT : SIGTERM;
      const int k = std::uniform_int_distribution<int>(0, assets)(random);
      const int delay =
          std::uniform_int_distribution<int>(0, kMaxDelayMicros)(random);
      const bool twice = r % 4 == 3;
      SCOPED_TRACE("run " + std::to_string(r) + ": " + strsignal(sig) +
                   " after progress line " + std::to_string(k) + " and " +
                   std::to_string(delay) + " us" + (twice ? ", twice" : ""));
      RunInterrupted(backup, originals, sig, k, delay, twice);
      if (HasFatalFailure()) return;
    }
  }

  TempDir home_;
  std::string pictures_;
  std::vector<Planned> previews_;
  std::vector<Planned> originals_;
  int run_ = 0;
};

TEST_F(InterruptTest, ExportPreviews) { Loop(false, false); }
TEST_F(InterruptTest, ExportOriginals) { Loop(false, true); }
TEST_F(InterruptTest, BackupAllPreviews) { Loop(true, false); }
TEST_F(InterruptTest, BackupAllOriginals) { Loop(true, true); }

// The rendering manager, asking for cancellation from another thread when
// the request for one asset comes.
class CancellingAt : public platform::ForwardingImageManager {
 public:
  explicit CancellingAt(std::string asset_id)
      : ForwardingImageManager(platform::NewRenderingImageManager()),
        asset_id_(std::move(asset_id)) {}
  int32_t RequestImageForAsset(const platform::Asset& asset,
                               platform::Size target_size, int content_mode,
                               const platform::ImageRequestOptions& options,
                               platform::ImageResultHandler handler) override {
    if (asset.LocalIdentifier() == asset_id_) {
      std::thread(photos_request_cancel).join();
    }
    return ForwardingImageManager::RequestImageForAsset(
        asset, target_size, content_mode, options, std::move(handler));
  }

 private:
  const std::string asset_id_;
};

// Cancelled while the photos after it are being rendered ahead, the batch
// functions finish the preview in progress and write nothing more, then or
// later.
TEST(BatchCancelTest, RendersAheadAreNeverWritten) {
  setenv("LUMAROLL_JOBS", "4", 1);  // before the first render
  TempDir home;
  const std::string pictures = home / "Pictures";
  const std::string jpeg = MarkedImage(1200, 900, ".jpg");
  for (int i = 0; i < 12; ++i) {
    WriteFileAt(pictures + "/Album/p" + std::to_string(i) + ".jpg", jpeg,
                100 + i);
  }
  auto library = std::make_shared<platform::FolderLibrary>(pictures);
  auto previous_library = platform::SetSharedLibraryForTesting(library);
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "photos_backup_all" : "photos_export_album_previews");
    ResetCancellationForTesting();
    auto previous = platform::SetDefaultImageManagerForTesting(
        std::make_shared<CancellingAt>("Album/p4.jpg"));
    const std::string out = home / (backup ? "backup" : "export");
    const int written =
        backup ? photos_backup_all(out.c_str(), 256, 0)
               : photos_export_album_previews("Album", out.c_str(), 256);
    EXPECT_EQ(written, 5);
    const std::string album = backup ? out + "/Album" : out;
    std::set<std::string> want;
    for (int i = 0; i <= 4; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%04d_Album_p%d.jpg.jpg", i, i);
      want.insert(name);
    }
    // Long enough for every render in flight to have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::set<std::string> got;
    for (const auto& [path, data] : TreeOf(album)) {
      got.insert(path);
      EXPECT_TRUE(DecodeImage(data).has_value()) << path;
    }
    EXPECT_EQ(got, want);
    platform::SetDefaultImageManagerForTesting(previous);
  }
  ResetCancellationForTesting();
  platform::SetSharedLibraryForTesting(previous_library);
  unsetenv("LUMAROLL_JOBS");
}

}  // namespace
}  // namespace bridge
