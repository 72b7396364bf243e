// Real faults under lumaroll's export and backup-all and the bridge's batch
// runs (through fault_runner), each run as a process over a temporary
// pictures folder: a full disk (a file size limit, and a small tmpfs where
// one can be mounted), an output directory that turns read-only or vanishes
// in the middle of an export, hostile photos (unreadable, truncated, empty,
// FIFOs and devices, photos that change after the listing) and a
// decompression bomb. Nothing of the file system is simulated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/batch_test_util.h"
#include "bridge/test_process.h"
#include "platform/testing/test_images.h"
#include "platform/testing/video_fixtures.h"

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
#ifdef FAULT_RUNNER
constexpr const char* kRunner = FAULT_RUNNER;
#else
constexpr const char* kRunner = nullptr;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The sanitizers reserve terabytes of address space: no RLIMIT_AS then.
constexpr bool kCanLimitAddressSpace = !kSanitized;
constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;

using Tree = std::map<std::string, std::string>;

// The files of `tree`, directories left out.
std::vector<std::string> FilesOf(const Tree& tree) {
  std::vector<std::string> files;
  for (const auto& [path, data] : tree) {
    if (!path.ends_with("/")) files.push_back(path);
  }
  return files;
}

// A memory cgroup with a limit, below this process's own (in cgroup
// version 1's memory hierarchy, or version 2's where the memory controller
// is given to its children), removed when done.
class MemoryCgroup {
 public:
  // Null where this process may not make one.
  static std::unique_ptr<MemoryCgroup> Make(uint64_t limit_bytes) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      const size_t first = line.find(':');
      const size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers =
          line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      std::string parent, limit_file;
      if (controllers == "memory") {
        parent = "/sys/fs/cgroup/memory" + path;
        limit_file = "memory.limit_in_bytes";
      } else if (controllers.empty()) {
        parent = "/sys/fs/cgroup" + path;
        limit_file = "memory.max";
      } else {
        continue;
      }
      const std::string dir =
          parent + "/lumaroll-fault-" + std::to_string(getpid());
      if (mkdir(dir.c_str(), 0755) != 0) continue;
      auto cgroup = std::unique_ptr<MemoryCgroup>(new MemoryCgroup(dir));
      // Only a cgroup has the file already (/sys/fs/cgroup may be a plain
      // directory where the memory hierarchy is version 1's).
      const std::string text = std::to_string(limit_bytes);
      const int fd = open((dir + "/" + limit_file).c_str(), O_WRONLY);
      const bool limited = fd >= 0 && write(fd, text.data(), text.size()) ==
                                          static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      if (limited) return cgroup;
    }
    return nullptr;
  }
  ~MemoryCgroup() { rmdir(dir_.c_str()); }

  std::string procs() const { return dir_ + "/cgroup.procs"; }

 private:
  explicit MemoryCgroup(std::string dir) : dir_(std::move(dir)) {}
  const std::string dir_;
};

// A PNG of `width` × `height` black pixels written by hand: `bits` per
// sample, colour type `colour` (0 grey, 2 RGB, 4 grey and alpha, 6 RGBA),
// interlaced (Adam7) or not. A few megabytes at most however many pixels it
// claims.
std::string BlackPng(uint32_t width, uint32_t height, int bits = 1,
                     int colour = 0, bool interlaced = false) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                            static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(crc));
  };
  const std::string header =
      be32(width) + be32(height) +
      std::string{static_cast<char>(bits), static_cast<char>(colour), 0, 0,
                  static_cast<char>(interlaced ? 1 : 0)};
  const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  // The passes of Adam7 (x and y offsets and steps), or the one image.
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  std::vector<Pass> passes = {{0, 0, 1, 1}};
  if (interlaced) {
    passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  }
  z_stream z = {};
  deflateInit(&z, Z_BEST_SPEED);
  std::string compressed;
  char buffer[1 << 16];
  auto feed = [&](const std::string& data, bool last) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (const Pass& p : passes) {
    const uint32_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const uint32_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w == 0) continue;
    // Each row: filter byte 0, then the packed samples.
    const std::string row(1 + (uint64_t{w} * samples * bits + 7) / 8, '\0');
    for (uint32_t y = 0; y < h; ++y) feed(row, false);
  }
  feed("", true);
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", compressed) + chunk("IEND", "");
}

// What one export job reported: the exit status and the number of files it
// says it wrote (the closing line's count, 0 after "all exports failed";
// the batch runs' result code, 0 for -4).
struct Report {
  Outcome outcome;
  int written = -1;
};

// The jobs that write files: the two commands and the three batch runs.
enum class Job {
  kExportPreviews,
  kExportOriginals,
  kBackupPreviews,
  kBackupOriginals,
  kBatchPreviews,
  kBatchOriginals,
  kBatchBackupPreviews,
  kBatchBackupOriginals,
};

const char* JobName(Job job) {
  switch (job) {
    case Job::kExportPreviews:
      return "export";
    case Job::kExportOriginals:
      return "export --originals";
    case Job::kBackupPreviews:
      return "backup-all";
    case Job::kBackupOriginals:
      return "backup-all --originals";
    case Job::kBatchPreviews:
      return "photos_export_album_previews";
    case Job::kBatchOriginals:
      return "photos_export_album_originals";
    case Job::kBatchBackupPreviews:
      return "photos_backup_all";
    case Job::kBatchBackupOriginals:
      return "photos_backup_all originals";
  }
  return "";
}

constexpr Job kAllJobs[] = {
    Job::kExportPreviews,      Job::kExportOriginals,      Job::kBackupPreviews,
    Job::kBackupOriginals,     Job::kBatchPreviews,        Job::kBatchOriginals,
    Job::kBatchBackupPreviews, Job::kBatchBackupOriginals,
};

// The size of every preview of these tests.
constexpr char kSize[] = "300";

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr || kRunner == nullptr) {
      GTEST_SKIP() << "lumaroll is not built with the platform bridge";
    }
    // Searchable by the unprivileged runs.
    ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
    pictures_ = home_ / "Pictures";
  }

  void Photo(const std::string& rel, const std::string& data, time_t mtime) {
    WriteFileAt(pictures_ + "/" + rel, data, mtime);
  }

  // A new output directory that the unprivileged user may write into, in
  // a directory of that user's (so that it can be made again).
  std::string NewOut(const std::string& name) {
    const std::string runs = home_ / "runs";
    const std::string out = runs + "/" + name;
    fs::create_directories(out);
    if (test_process::IsRoot()) {
      for (const std::string& dir : {runs, out}) {
        EXPECT_EQ(
            chown(dir.c_str(), test_process::kNobody, test_process::kNobody),
            0);
      }
    }
    return out;
  }

  Outcome Lumaroll(std::vector<std::string> args, Options options = {}) {
    return Start(std::move(args), &options)->Wait();
  }

  // Starts lumaroll with `args` under `options`, its environment added.
  std::unique_ptr<Process> Start(std::vector<std::string> args,
                                 Options* options) {
    options->env = test_process::HomeEnvironment(home_.path());
    args.insert(args.begin(), kProgram);
    return std::make_unique<Process>(std::move(args), *options);
  }

  // Starts `job` over the album "Album" (or the whole library) into `out`.
  // With `listed`, the album exports of the bridge write "listed" to
  // standard error between listing the album and exporting it.
  std::unique_ptr<Process> StartJob(Job job, const std::string& out,
                                    Options options, bool listed = false) {
    std::vector<std::string> args;
    const std::string prefix = listed ? "listed-" : "";
    switch (job) {
      case Job::kExportPreviews:
        args = {kProgram, "export", "--album-id", "Album",
                "--out",  out,      "--size",     kSize};
        break;
      case Job::kExportOriginals:
        args = {kProgram, "export", "--album-id", "Album",
                "--out",  out,      "--originals"};
        break;
      case Job::kBackupPreviews:
        args = {kProgram, "backup-all", "--out", out, "--size", kSize};
        break;
      case Job::kBackupOriginals:
        args = {kProgram, "backup-all", "--out", out, "--originals"};
        break;
      case Job::kBatchPreviews:
        args = {kRunner, prefix + "previews", "Album", out, kSize};
        break;
      case Job::kBatchOriginals:
        args = {kRunner, prefix + "originals", "Album", out};
        break;
      case Job::kBatchBackupPreviews:
        args = {kRunner, "backup", out, kSize, "0"};
        break;
      case Job::kBatchBackupOriginals:
        args = {kRunner, "backup", out, "0", "1"};
        break;
    }
    for (std::string& e : test_process::HomeEnvironment(home_.path())) {
      options.env.push_back(std::move(e));
    }
    return std::make_unique<Process>(std::move(args), options);
  }

  // Waits for a job and reads what it reports.
  static Report Finish(Process& process) {
    Report report;
    report.outcome = process.Wait();
    const std::string& err = report.outcome.err;
    if (err.empty() || err == "listed\n") {  // a batch run
      const int code = std::atoi(report.outcome.out.c_str());
      report.written = code == -4 ? 0 : code < 0 ? -1 : code;
    } else if (err.ends_with("\nerror: all exports failed\n")) {
      report.written = 0;
    } else {
      report.written = test_process::ExportedCount(err);
    }
    return report;
  }

  Report RunJob(Job job, const std::string& out, Options options = {}) {
    return Finish(*StartJob(job, out, options));
  }

  // An album "Album" of photos of many sizes, and a folder with an album
  // below it, for the backups.
  void PhotosOfManySizes() {
    const int sides[][2] = {{40, 30},  {1600, 1200}, {200, 150}, {900, 700},
                            {120, 90}, {1200, 800},  {600, 400}, {2000, 1500},
                            {80, 60},  {1400, 1000}};
    int i = 0;
    for (const auto& side : sides) {
      const std::string suffix = i % 3 == 2 ? ".png" : ".jpg";
      Photo("Album/p" + std::to_string(i) + suffix,
            MarkedImage(side[0], side[1], suffix), 1000 + i);
      ++i;
    }
    Photo("Folder/Inner/q0.jpg", MarkedImage(1000, 750, ".jpg"), 100);
    Photo("Folder/Inner/q1.png", MarkedImage(300, 200, ".png"), 200);
    Photo("Folder/Inner/q2.jpg", MarkedImage(50, 50, ".jpg"), 300);
  }

  TempDir home_;
  std::string pictures_;
};

// A file size limit between the sizes of the written files: exactly the
// files that fit are written, whole, and counted; no part of another file
// and no temporary file stays behind.
TEST_F(FaultTest, FileSizeLimitFailsExactlyTheFilesThatDoNotFit) {
  PhotosOfManySizes();
  for (Job job : kAllJobs) {
    SCOPED_TRACE(JobName(job));
    const std::string ref = NewOut(std::string("ref-") + JobName(job));
    Report full = RunJob(job, ref);
    ASSERT_EQ(full.outcome.signal, 0);
    const Tree want_all = TreeOf(ref);
    const std::vector<std::string> files = FilesOf(want_all);
    ASSERT_GT(files.size(), 4u) << full.outcome.err << full.outcome.out;
    ASSERT_EQ(full.written, static_cast<int>(files.size()));

    // The limit lies halfway between two different sizes, as near the
    // middle as there are such.
    std::vector<size_t> sizes;
    for (const std::string& f : files) sizes.push_back(want_all.at(f).size());
    std::sort(sizes.begin(), sizes.end());
    size_t split = 0;
    for (size_t k = 1; k < sizes.size(); ++k) {
      const auto off_middle = [&](size_t i) {
        return std::max(i, sizes.size() / 2) - std::min(i, sizes.size() / 2);
      };
      if (sizes[k - 1] < sizes[k] &&
          (split == 0 || off_middle(k) < off_middle(split))) {
        split = k;
      }
    }
    ASSERT_GT(split, 0u);
    const rlim_t limit = (sizes[split - 1] + sizes[split]) / 2;
    Tree want;
    for (const auto& [path, data] : want_all) {
      if (path.ends_with("/") || data.size() <= limit) want[path] = data;
    }

    const std::string out = NewOut(std::string("out-") + JobName(job));
    Options options;
    options.file_size_limit = limit;
    Report limited = RunJob(job, out, options);
    EXPECT_EQ(limited.outcome.signal, 0);
    EXPECT_EQ(limited.outcome.status, 0) << limited.outcome.err;
    EXPECT_EQ(TreeOf(out), want) << limited.outcome.err;
    EXPECT_EQ(limited.written, static_cast<int>(FilesOf(want).size()))
        << limited.outcome.err;
  }
}

// A small file system mounted for the test, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, size_t bytes) : path_(path) {
    fs::create_directories(path);
    const std::string data = "size=" + std::to_string(bytes) + ",mode=0777";
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     data.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// An output directory on a file system that fills up: what is there is
// whole, what did not fit left no trace. The batch runs count what they
// wrote; the commands stop at the first file that does not fit, say where
// and why, and fail.
TEST_F(FaultTest, FullDiskKeepsOnlyWholeFiles) {
  PhotosOfManySizes();
  for (Job job : kAllJobs) {
    SCOPED_TRACE(JobName(job));
    const std::string ref = NewOut(std::string("ref-") + JobName(job));
    ASSERT_EQ(RunJob(job, ref).outcome.status, 0);
    const Tree want_all = TreeOf(ref);
    size_t pages = 0;
    for (const std::string& f : FilesOf(want_all)) {
      pages += (want_all.at(f).size() + 4095) / 4096;
    }

    // Room for about half of the files.
    const std::string out = home_ / (std::string("disk-") + JobName(job));
    SmallDisk disk(out, pages / 2 * 4096);
    if (!disk.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    Report report = RunJob(job, out);
    EXPECT_EQ(report.outcome.signal, 0);
    const bool command = job < Job::kBatchPreviews;
    EXPECT_EQ(report.outcome.status, command ? 1 : 0) << report.outcome.err;
    const Tree got = TreeOf(out);
    const std::vector<std::string> written = FilesOf(got);
    for (const auto& [path, data] : got) {
      ASSERT_TRUE(want_all.contains(path)) << "unexpected " << path;
      EXPECT_EQ(data, want_all.at(path)) << path << " is not whole";
    }
    if (command) {
      // One line to end with, after the last file's progress line.
      const std::string& err = report.outcome.err;
      EXPECT_TRUE(err.ends_with(": No space left on device\n")) << err;
      const size_t error = err.find("\nerror: cannot write to " + out);
      EXPECT_NE(error, std::string::npos) << err;
      EXPECT_EQ(err.find('\n', error + 1), err.size() - 1) << err;
      EXPECT_EQ(test_process::ProgressLines(err),
                static_cast<int>(written.size()) + 1)
          << err;
    } else {
      EXPECT_EQ(report.written, static_cast<int>(written.size()))
          << report.outcome.err;
    }
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), FilesOf(want_all).size());
  }
}

// An output that takes no file from the start: missing, a file, on a
// read-only file system, not writable by the user. The first export names
// the directory and the cause, no further export starts, nothing is left,
// and the run ends with "all exports failed", status 1. The backups' album
// directories are there already (else making them is what fails, as ever).
TEST_F(FaultTest, OutputThatTakesNoFileEndsTheRunAtTheFirstPhoto) {
  PhotosOfManySizes();
  enum class Setup { kMissing, kFile, kReadOnlyMount, kNotWritable };
  struct Case {
    const char* name;
    Setup setup;
    const char* cause;
    bool backups;  // the backups meet the same cause
  };
  const Case cases[] = {
      {"missing", Setup::kMissing, "No such file or directory", false},
      {"a file", Setup::kFile, "Not a directory", false},
      {"not writable", Setup::kNotWritable, "Permission denied", true},
      {"read-only mount", Setup::kReadOnlyMount, "Read-only file system", true},
  };
  for (const Case& c : cases) {
    for (Job job : {Job::kExportPreviews, Job::kExportOriginals,
                    Job::kBackupPreviews, Job::kBackupOriginals}) {
      const bool backup =
          job == Job::kBackupPreviews || job == Job::kBackupOriginals;
      if (backup && !c.backups) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + JobName(job));
      const std::string out =
          NewOut(std::string("out-") + c.name + "-" + JobName(job));
      Options options;
      std::unique_ptr<SmallDisk> disk;
      switch (c.setup) {
        case Setup::kMissing:
          fs::remove(out);
          break;
        case Setup::kFile:
          fs::remove(out);
          WriteFileAt(out, "a file", 100);
          break;
        case Setup::kReadOnlyMount:
          disk = std::make_unique<SmallDisk>(out, 1 << 20);
          if (!disk->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: "
                         << std::strerror(errno);
          }
          fs::create_directories(out + "/Album");
          fs::create_directories(out + "/Folder/Inner");
          ASSERT_EQ(mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                          nullptr),
                    0)
              << std::strerror(errno);
          break;
        case Setup::kNotWritable:
          options.unprivileged = true;
          for (const char* dir : {"/Album", "/Folder/Inner", "/Folder", ""}) {
            fs::create_directories(out + dir);
            if (test_process::IsRoot()) {
              ASSERT_EQ(chown((out + dir).c_str(), test_process::kNobody,
                              test_process::kNobody),
                        0);
            }
            ASSERT_EQ(chmod((out + dir).c_str(), 0555), 0);
          }
          break;
      }
      const Tree before = TreeOf(out);
      const Outcome outcome = RunJob(job, out, options).outcome;
      if (outcome.status == test_process::kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot run as an unprivileged user here";
      }
      EXPECT_EQ(outcome.signal, 0);
      EXPECT_EQ(outcome.status, 1);
      const std::string where = "\nerror: cannot write to " + out +
                                (backup ? "/Album" : "") + ": " + c.cause +
                                "\nerror: all exports failed\n";
      EXPECT_TRUE(outcome.err.ends_with(where)) << outcome.err;
      EXPECT_EQ(test_process::ProgressLines(outcome.err), 1) << outcome.err;
      EXPECT_EQ(TreeOf(out), before);
    }
  }
}

// The first progress line is held until the output directory has been made
// read-only or removed; the run is unprivileged, so that permissions bind.
// The next file fails and ends the run with the directory's cause; the one
// before stays.
TEST_F(FaultTest, OutputDirectoryTurnsReadOnlyOrVanishesMidway) {
  const std::string jpeg = MarkedImage(400, 300, ".jpg");
  for (int i = 0; i < 4; ++i) {
    Photo("Album/a" + std::to_string(i) + ".jpg", jpeg, 100 + i);
  }
  Photo("Later/b0.jpg", jpeg, 100);
  Photo("Later/b1.jpg", jpeg, 200);

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool backup;
    bool vanish;
    // What is left in the output directory, and the status.
    std::vector<std::string> want;
    int status;
    int written;  // -1: no closing line
  };
  const std::string p0 = "0000_Album_a0.jpg.jpg";
  const Case cases[] = {
      {"export, read-only", {}, false, false, {p0}, 1, -1},
      {"export, vanished", {}, false, true, {}, 1, -1},
      {"export --originals, read-only",
       {"--originals"},
       false,
       false,
       {"a0.jpg"},
       1,
       -1},
      {"export --originals, vanished", {"--originals"}, false, true, {}, 1, -1},
      {"backup-all, read-only",
       {},
       true,
       false,
       {"Album/", "Album/" + p0},
       1,
       -1},
      {"backup-all, vanished", {}, true, true, {}, 1, -1},
      {"backup-all --originals, read-only",
       {"--originals"},
       true,
       false,
       {"Album/", "Album/a0.jpg"},
       1,
       -1},
      {"backup-all --originals, vanished",
       {"--originals"},
       true,
       true,
       {},
       1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = NewOut(c.name);
    std::vector<std::string> args = {"export", "--album-id", "Album", "--out",
                                     out};
    if (c.backup) args = {"backup-all", "--out", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Options options;
    options.unprivileged = true;
    options.hold_first_error_write = true;
    auto run = Start(args, &options);
    ASSERT_TRUE(run->WaitUntilBlockedOnError());
    if (c.vanish) {
      fs::remove_all(out);
    } else {
      if (c.backup) {
        ASSERT_EQ(chmod((out + "/Album").c_str(), 0555), 0);
      }
      ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    }
    run->Release();
    Outcome outcome = run->Wait();
    if (outcome.status == test_process::kCannotDropPrivileges) {
      GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(test_process::ExportedCount(outcome.err), c.written)
        << outcome.err;
    if (c.written < 0) {
      // One error line to end with, naming the directory, right after the
      // progress line of the export that failed.
      const size_t line = outcome.err.rfind("error: ");
      ASSERT_NE(line, std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.err.find('\n', line), outcome.err.size() - 1);
      const std::string where = "error: cannot write to " + out;
      EXPECT_EQ(outcome.err.compare(line, where.size(), where), 0)
          << outcome.err;
      EXPECT_EQ(test_process::ProgressLines(outcome.err), 2) << outcome.err;
    } else {
      EXPECT_EQ(test_process::ProgressLines(outcome.err),
                4 + (c.backup ? 2 : 0));
    }
    EXPECT_EQ(batch_testing::PathsOf(out), c.want);
    if (c.vanish && !c.backup) {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// Photos the unprivileged user may not read, truncated and empty photos,
// and FIFOs and devices with a photo's name: none blocks an export, the
// broken ones fail alone, originals are copied as they are when they can
// be read at all.
TEST_F(FaultTest, HostilePhotosFailAloneWithoutBlocking) {
  const std::string jpeg = MarkedImage(500, 400, ".jpg");
  Photo("Album/a.jpg", jpeg, 100);
  Photo("Album/locked.jpg", jpeg, 200);
  ASSERT_EQ(chmod((pictures_ + "/Album/locked.jpg").c_str(), 0), 0);
  Photo("Album/truncated.jpg", jpeg.substr(0, jpeg.size() / 2), 300);
  Photo("Album/empty.jpg", "", 400);
  ASSERT_EQ(mkfifo((pictures_ + "/Album/fifo.jpg").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (pictures_ + "/Album/zero.jpg").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (pictures_ + "/Album/random.png").c_str()),
            0);
  Photo("Album/z.jpg", jpeg, 900);

  Options nobody;
  nobody.unprivileged = true;
  Outcome listing = Lumaroll({"photos", "--album-id", "Album"}, nobody);
  if (listing.status == test_process::kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  // Only regular files are photos.
  EXPECT_EQ(listing.out,
            "Album/a.jpg\ta.jpg\tlocal\nAlbum/locked.jpg\tlocked.jpg\tlocal\n"
            "Album/truncated.jpg\ttruncated.jpg\tlocal\n"
            "Album/empty.jpg\tempty.jpg\tlocal\nAlbum/z.jpg\tz.jpg\tlocal\n");

  const std::vector<std::string> previews = {"0000_Album_a.jpg.jpg",
                                             "0004_Album_z.jpg.jpg"};
  const std::vector<std::string> originals = {"a.jpg", "empty.jpg",
                                              "truncated.jpg", "z.jpg"};
  for (Job job : {Job::kExportPreviews, Job::kExportOriginals,
                  Job::kBatchPreviews, Job::kBatchOriginals}) {
    SCOPED_TRACE(JobName(job));
    const bool want_originals =
        job == Job::kExportOriginals || job == Job::kBatchOriginals;
    const std::string out = NewOut(JobName(job));
    Report report = RunJob(job, out, nobody);
    EXPECT_EQ(report.outcome.signal, 0);
    EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
    const auto& want = want_originals ? originals : previews;
    EXPECT_EQ(report.written, static_cast<int>(want.size()))
        << report.outcome.err << report.outcome.out;
    EXPECT_EQ(batch_testing::PathsOf(out), want);
    for (const std::string& name : want) {
      const std::string data = ReadFile(out + "/" + name);
      if (want_originals) {
        EXPECT_EQ(data, ReadFile(pictures_ + "/Album/" + name)) << name;
      } else {
        EXPECT_TRUE(DecodeImage(data).has_value()) << name;
      }
    }
  }
}

// Photos replaced by a FIFO or a link to a device, or deleted, after the
// album was listed (the first progress line, or the batch run's report of
// its listing, is held meanwhile): those fail without blocking, the others
// are exported.
TEST_F(FaultTest, PhotosChangedAfterTheListingFailAlone) {
  const std::string jpeg = MarkedImage(500, 400, ".jpg");
  const std::string album = pictures_ + "/Album/";
  for (Job job : {Job::kExportPreviews, Job::kExportOriginals,
                  Job::kBatchPreviews, Job::kBatchOriginals}) {
    SCOPED_TRACE(JobName(job));
    for (int i = 0; i < 6; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      unlink((album + name).c_str());
      Photo("Album/" + name, jpeg, 100 + i);
    }
    const std::string out = NewOut(JobName(job));
    Options options;
    options.hold_first_error_write = true;
    auto run = StartJob(job, out, options, /*listed=*/true);
    ASSERT_TRUE(run->WaitUntilBlockedOnError());
    for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) {
      ASSERT_EQ(unlink((album + name).c_str()), 0);
    }
    ASSERT_EQ(mkfifo((album + "p1.jpg").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (album + "p2.jpg").c_str()), 0);
    run->Release();
    Report report = Finish(*run);
    EXPECT_EQ(report.outcome.signal, 0);
    EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
    EXPECT_EQ(report.written, 3) << report.outcome.err << report.outcome.out;
    const bool originals =
        job == Job::kExportOriginals || job == Job::kBatchOriginals;
    if (job == Job::kExportPreviews || job == Job::kExportOriginals) {
      EXPECT_EQ(test_process::ProgressLines(report.outcome.err), 6);
    }
    const std::vector<std::string> want =
        originals ? std::vector<std::string>{"p0.jpg", "p4.jpg", "p5.jpg"}
                  : std::vector<std::string>{"0000_Album_p0.jpg.jpg",
                                             "0004_Album_p4.jpg.jpg",
                                             "0005_Album_p5.jpg.jpg"};
    EXPECT_EQ(batch_testing::PathsOf(out), want);
  }
}

// No threads to be had: lumaroll runs as the unprivileged user with a
// process limit of 1 to 8 (which also counts the threads of its image
// decoder and its file jobs). It never aborts or hangs: with no worker
// thread at all it reports an error; otherwise what cannot be done fails
// and is counted, and what was written is whole.
TEST_F(FaultTest, ThreadLimitFailsCleanly) {
  if (!test_process::IsRoot()) {
    GTEST_SKIP() << "a process limit binds only a user of its own";
  }
  const std::string jpeg = MarkedImage(500, 400, ".jpg");
  for (int i = 0; i < 3; ++i) {
    Photo("Album/p" + std::to_string(i) + ".jpg", jpeg, 100 + i);
  }
  for (rlim_t limit : {1, 2, 3, 4, 8}) {
    for (Job job :
         {Job::kExportPreviews, Job::kExportOriginals, Job::kBackupOriginals}) {
      SCOPED_TRACE(std::string(JobName(job)) + ", limit " +
                   std::to_string(limit));
      const std::string out =
          NewOut(std::string(JobName(job)) + "-" + std::to_string(limit));
      Options options;
      options.unprivileged = true;
      options.process_limit = limit;
      if (kSanitized) {
        // LeakSanitizer's check at exit needs a thread of its own.
        const char* asan = getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") +
                              (asan ? asan : "") + ":detect_leaks=0");
      }
      Report report = RunJob(job, out, options);
      const Outcome& outcome = report.outcome;
      // Another process of the unprivileged user (a test running beside
      // this one) may leave none for the program itself.
      if (outcome.status == test_process::kCannotExec) continue;
      ASSERT_EQ(outcome.signal, 0) << outcome.err;
      if (outcome.err.starts_with("error: cannot start the command: ")) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
        continue;
      }
      // With a limit of 1 not even the worker thread can be started.
      EXPECT_NE(limit, 1u) << outcome.err;
      // Nothing written and something failed: backup-all fails as export
      // does.
      EXPECT_EQ(outcome.status, report.written == 0 ? 1 : 0) << outcome.err;
      const Tree got = TreeOf(out);
      EXPECT_EQ(report.written, static_cast<int>(FilesOf(got).size()))
          << outcome.err;
      for (const std::string& path : FilesOf(got)) {
        if (job == Job::kExportPreviews) {
          EXPECT_TRUE(DecodeImage(got.at(path)).has_value()) << path;
        } else {
          EXPECT_EQ(got.at(path), jpeg) << path;
        }
      }
    }
  }
}

// Under an address-space limit as many photos are rendered at once as fit
// in it, however many LUMAROLL_JOBS asks for: each one's threads take their
// stacks and a heap beside its image, and libvips ends the process when an
// allocation fails. Every preview is exported.
TEST_F(FaultTest, AddressSpaceLimitBoundsThePhotosRenderedAtOnce) {
  if (!kCanLimitAddressSpace) {
    GTEST_SKIP() << "the sanitizers need more address space than any limit";
  }
  const std::string jpeg = MarkedImage(1600, 1200, ".jpg");
  constexpr int kPhotos = 12;
  for (int i = 0; i < kPhotos; ++i) {
    Photo("Album/p" + std::to_string(10 + i) + ".jpg", jpeg, 100 + i);
  }
  for (rlim_t limit : {rlim_t{768} << 20, rlim_t{1} << 30, rlim_t{3} << 29}) {
    for (Job job : {Job::kExportPreviews, Job::kBatchPreviews}) {
      SCOPED_TRACE(std::string(JobName(job)) + ", limit " +
                   std::to_string(limit >> 20) + " MiB");
      Options options;
      options.address_space_limit = limit;
      options.env = {"LUMAROLL_JOBS=64"};
      const std::string out =
          NewOut(std::string(JobName(job)) + "-" + std::to_string(limit >> 20));
      Report report = RunJob(job, out, options);
      ASSERT_EQ(report.outcome.signal, 0) << report.outcome.err;
      EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
      EXPECT_EQ(report.written, kPhotos);
      for (const auto& [name, data] : TreeOf(out)) {
        EXPECT_TRUE(DecodeImage(data).has_value()) << name;
      }
    }
  }
}

// Photos and videos under descriptor and address-space limits, with 16 jobs
// asked for or one: as many are rendered at once as the limit has room for
// (three descriptors a render; the video libraries' address space), the run
// ends normally, and every preview is written, byte for byte the one a
// single job writes without a limit. In 390 MiB (`ulimit -v 400000`) one
// photo at a time runs on as few libvips threads as leave the video module
// room: a thread a CPU, each with its stack, had taken it before the first
// video, and every video failed.
TEST_F(FaultTest,
       DescriptorAndAddressSpaceLimitsWithVideosWriteOneJobsPreviews) {
  if (!platform::testing::FfmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  const std::string video = home_ / "made.mp4";
  ASSERT_TRUE(platform::testing::RunFfmpeg(
      {"-f", "lavfi", "-i",
       platform::testing::MarkedVideoSource(640, 360, "white"), "-c:v",
       "libx264", "-pix_fmt", "yuv420p", video}));
  std::ifstream in(video, std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(in)), {});
  const std::string jpeg = MarkedImage(3000, 2000, ".jpg");
  constexpr int kEach = 16;
  for (int i = 0; i < kEach; ++i) {
    Photo("Album/p" + std::to_string(10 + i) + ".jpg", jpeg, 100 + i);
    Photo("Album/v" + std::to_string(10 + i) + ".mp4", clip, 200 + i);
  }
  Options one;
  one.env = {"LUMAROLL_JOBS=1"};
  const std::string ref = NewOut("ref");
  ASSERT_EQ(RunJob(Job::kExportPreviews, ref, one).written, 2 * kEach);
  const Tree want = TreeOf(ref);
  struct Case {
    const char* what;
    std::optional<rlim_t> descriptors;
    std::optional<rlim_t> address_space;
    const char* jobs = "LUMAROLL_JOBS=16";
  };
  const Case cases[] = {
      {"11 descriptors", 11, std::nullopt},
      {"14 descriptors", 14, std::nullopt},
      {"20 descriptors", 20, std::nullopt},
      {"40 descriptors", 40, std::nullopt},
      {"768 MiB", std::nullopt, rlim_t{768} << 20},
      {"390 MiB", std::nullopt, rlim_t{400000} << 10},
      {"390 MiB, one job", std::nullopt, rlim_t{400000} << 10,
       "LUMAROLL_JOBS=1"},
  };
  for (const Case& c : cases) {
    if (c.address_space && !kCanLimitAddressSpace) continue;
    for (Job job :
         {Job::kExportPreviews, Job::kBackupPreviews, Job::kBatchPreviews}) {
      SCOPED_TRACE(std::string(JobName(job)) + ", " + c.what);
      Options options;
      options.descriptor_limit = c.descriptors;
      options.address_space_limit = c.address_space;
      options.env = {c.jobs};
      const std::string out = NewOut(std::string(JobName(job)) + "-" + c.what);
      Report report = RunJob(job, out, options);
      ASSERT_EQ(report.outcome.signal, 0) << report.outcome.err;
      EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
      EXPECT_EQ(report.written, 2 * kEach);
      EXPECT_EQ(TreeOf(job == Job::kBackupPreviews ? out + "/Album" : out),
                want);
    }
  }
}

// In memory cgroups, photos rendered at once stay within the room: in
// 768 MiB, photos that decode to 144 MB each (an interlaced PNG is decoded
// whole), where a budget from the machine's memory would have the kernel
// kill the process; in 128 MiB, progressive JPEGs of 2 megapixels, where
// the pipelines of 16 render jobs would. Every preview is exported.
TEST_F(FaultTest, MemoryCgroupBoundsThePhotosRenderedAtOnce) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is unbounded";
  struct Case {
    uint64_t limit;
    std::string photo;
    const char* suffix;
    int photos;
  };
  const Case cases[] = {
      {768u << 20, BlackPng(6000, 4000, 16, 2, true), ".png", 8},
      {128u << 20, MarkedImage(1732, 1155, ".jpg[interlace]"), ".jpg", 20},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryCgroup> cgroup = MemoryCgroup::Make(c.limit);
    if (cgroup == nullptr) GTEST_SKIP() << "cannot make a memory cgroup here";
    fs::remove_all(pictures_ + "/Album");
    for (int i = 0; i < c.photos; ++i) {
      Photo("Album/p" + std::to_string(10 + i) + c.suffix, c.photo, 100 + i);
    }
    for (Job job : {Job::kExportPreviews, Job::kBatchPreviews}) {
      SCOPED_TRACE(std::string(JobName(job)) + ", limit " +
                   std::to_string(c.limit >> 20) + " MiB");
      Options options;
      options.cgroup_procs = cgroup->procs();
      options.env = {"LUMAROLL_JOBS=16"};
      Report report = RunJob(
          job, NewOut(JobName(job) + std::to_string(c.limit >> 20)), options);
      ASSERT_EQ(report.outcome.signal, 0) << report.outcome.err;
      EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
      EXPECT_EQ(report.written, c.photos);
    }
  }
}

// Decompression bombs among ordinary photos, exported under a 2 GB address
// space limit: a PNG that claims 30000 × 30000 pixels in 110 KB, one of
// 16000 × 16000 within the decoder's pixel limit, and an interlaced 16-bit
// RGBA one of that size, which can only be decoded whole (2 GB of pixels
// from 2 MB). The run ends normally, each bomb is failed or rendered, and
// the ordinary photos are exported.
TEST_F(FaultTest, DecompressionBombStaysBounded) {
  const std::string bomb = BlackPng(30000, 30000);
  ASSERT_LT(bomb.size(), 512u << 10);
  const std::string jpeg = MarkedImage(500, 400, ".jpg");
  Photo("Album/a.jpg", jpeg, 100);
  Photo("Album/bomb.png", bomb, 200);
  Photo("Album/large.png", BlackPng(16000, 16000), 300);
  // Without the address space limit (under the sanitizers) this one would
  // take half a minute and 3 GB.
  if (kCanLimitAddressSpace) {
    Photo("Album/interlaced.png", BlackPng(16000, 16000, 16, 6, true), 350);
  }
  Photo("Album/z.jpg", jpeg, 400);

  Options options;
  if (kCanLimitAddressSpace) options.address_space_limit = kAddressSpaceLimit;
  for (Job job : {Job::kExportPreviews, Job::kBatchPreviews}) {
    SCOPED_TRACE(JobName(job));
    const std::string out = NewOut(JobName(job));
    Report report = RunJob(job, out, options);
    EXPECT_EQ(report.outcome.signal, 0);
    EXPECT_EQ(report.outcome.status, 0) << report.outcome.err;
    const Tree got = TreeOf(out);
    EXPECT_EQ(report.written, static_cast<int>(got.size()));
    const std::string last = kCanLimitAddressSpace ? "0004" : "0003";
    for (const std::string& name :
         {std::string("0000_Album_a.jpg.jpg"), last + "_Album_z.jpg.jpg"}) {
      ASSERT_TRUE(got.contains(name)) << name;
    }
    for (const auto& [name, data] : got) {
      EXPECT_TRUE(DecodeImage(data).has_value()) << name;
    }
  }
}

}  // namespace
}  // namespace bridge
