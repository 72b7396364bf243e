// The command layer of lumaroll: dispatch, the listing commands, album export
// with its progress line, and the backup walk over the folder tree.
#include "cmd/lumaroll/main.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/directories.h"
#include "base/name_claims.h"
#include "cmd/lumaroll/progress_line.h"
#include "cmd/lumaroll/quote.h"
#include "cmd/lumaroll/run_report.h"
#include "cmd/lumaroll/scan_int.h"
#include "text/path_component.h"

namespace lumaroll {
namespace {

// The texts that name the library: the macOS photo application there, the
// library folder everywhere else, where the command rows are also aligned in
// one column and the environment names the folder and the render jobs.
#ifdef __APPLE__
#define LUMAROLL_USAGE_SOURCE "Apple Photos"
#define LUMAROLL_USAGE_GAP ""
#define LUMAROLL_USAGE_BACKUP_ALL \
  "  backup-all Export all albums into the Photos folder tree\n"
#define LUMAROLL_USAGE_ENVIRONMENT ""
#else
#define LUMAROLL_USAGE_SOURCE "a photo library folder"
#define LUMAROLL_USAGE_GAP "  "
#define LUMAROLL_USAGE_BACKUP_ALL \
  "  backup-all  Export all albums into a copy of the library's folder tree\n"
#define LUMAROLL_USAGE_ENVIRONMENT                           \
  "\n"                                                       \
  "\n"                                                       \
  "Environment:\n"                                           \
  "  LUMAROLL_LIBRARY  The library, as --library names it\n" \
  "  LUMAROLL_JOBS     Photos rendered at once, 1 to 256 (default: the CPUs)"
#endif

// clang-format off
constexpr std::string_view kUsage =
    "lumaroll \u2014 export optimized images from " LUMAROLL_USAGE_SOURCE "\n"
    "\n"
    "Usage:\n"
    "  lumaroll albums\n"
    "  lumaroll photos --album-id <id>\n"
    "  lumaroll tree\n"
    "  lumaroll backup-all --out <dir> [--size <px>] [--originals]\n"
    "  lumaroll export --album-id <id> --out <dir> [--size <px>] "
    "[--originals]\n"
    "  lumaroll version\n"
    "\n"
    "Commands:\n"
    "  albums    " LUMAROLL_USAGE_GAP "List user-created albums\n"
    "  photos    " LUMAROLL_USAGE_GAP "List photo assets in an album\n"
    "  tree      " LUMAROLL_USAGE_GAP "Show folder and album hierarchy\n"
    LUMAROLL_USAGE_BACKUP_ALL
    "  export    " LUMAROLL_USAGE_GAP
    "Export optimized JPEG previews or original files\n"
    "  version   " LUMAROLL_USAGE_GAP "Print the version (also --version)\n"
    "\n"
    "Flags:\n"
    "  --album-id <id>   Album local identifier or title (required for "
    "photos/export)\n"
    "  --out <dir>       Output directory (required for export/backup-all)\n"
    "  --size <px>       Target longest-side in pixels (default: 1024, "
    "preview export only)\n"
    "  --originals       Export original files instead of JPEG previews\n"
    "  --update          Write only outputs not already current; never delete\n"
    "  --keep-location   Keep the photos' place (GPS) in the previews' metadata\n"
    "  --sidecar         With --originals: an XMP sidecar of the library's\n"
    "                    metadata beside each file (NAME.xmp appended)\n"
    "  --library <path>  The library to read (every command): a folder, a\n"
    "                    .photoslibrary bundle or a device's Media folder\n"
    "\n"
    "--update: a preview is current when it has the photo's modification time and\n"
    "the pixel size of --size, an original when it has the source's size and\n"
    "modification time; a stale output is replaced under its own name."
    LUMAROLL_USAGE_ENVIRONMENT;
// clang-format on

#undef LUMAROLL_USAGE_SOURCE
#undef LUMAROLL_USAGE_GAP
#undef LUMAROLL_USAGE_BACKUP_ALL
#undef LUMAROLL_USAGE_ENVIRONMENT

constexpr int kBarWidth = 30;

std::atomic<bool> interruptFlag{false};

// Writes `text` and flushes, so that output is visible as it is produced
// even when the stream is a pipe.
void emit(std::ostream& w, std::string_view text) {
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  w.flush();
}

// Writes a run's closing text: after a failed drawing (a closed standard
// error), the write is tried again, so whatever can still be told is.
void emitReport(std::ostream& err, std::string_view text) {
  err.clear();
  emit(err, text);
}

void emitError(std::ostream& err, const photos::Error& e) {
  emit(err, "error: " + e.message() + "\n");
}

std::string decimal(int64_t v) { return std::to_string(v); }

// Totals come from the bridge and may be anything; adding them must not be
// undefined behaviour, so the sum sticks at the limits.
int64_t addSaturating(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max()
               : std::numeric_limits<int64_t>::min();
}

// The --size value as a preview size: a "%d" reading that is above 0.
std::optional<int64_t> readSize(std::string_view sizeStr) {
  std::optional<int64_t> n = scanInt(sizeStr);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

void emitBadSize(std::ostream& err, std::string_view sizeStr) {
  emit(err, "error: --size must be a positive integer, got " + quote(sizeStr) +
                "\n");
}

// The export options the flags ask for.
photos::ExportOptions exportOptions(Args args) {
  photos::ExportOptions options;
  options.Update = hasFlag(args, "--update");
  options.KeepLocation = hasFlag(args, "--keep-location");
  options.Sidecar = hasFlag(args, "--sidecar");
  return options;
}

// The file names the originals of one run have taken (base::NameClaims):
// with --update, an asset whose name an earlier asset of its directory has
// taken is exported under the index-prefixed name.
class ClaimedNames {
 public:
  // `options` for the asset with `filename` exported into `dir`.
  photos::ExportOptions claim(photos::ExportOptions options, bool originals,
                              const std::string& dir,
                              const std::string& filename) {
    if (options.Update && originals && !filename.empty()) {
      options.IndexedName = !claims_.claim(dir, filename);
    }
    return options;
  }

 private:
  base::NameClaims claims_;
};

photos::Result<photos::ExportResult> exportOne(
    photos::Bridge& bridge, bool originals, const std::string& assetID,
    const std::string& outDir, int64_t size, int64_t index,
    const photos::ExportOptions& options) {
  // Without options, the plain exports, exactly as before there were any.
  if (options == photos::ExportOptions()) {
    return originals ? bridge.ExportOriginal(assetID, outDir, index)
                     : bridge.ExportPreview(assetID, outDir, size, index);
  }
  return originals
             ? bridge.ExportOriginalWithOptions(assetID, outDir, index, options)
             : bridge.ExportPreviewWithOptions(assetID, outDir, size, index,
                                               options);
}

// The photo `asset` of the album `album` as a failure line names it.
std::string photoName(const std::string& album, const photos::Asset& asset) {
  return album + "/" + (asset.Filename.empty() ? asset.ID : asset.Filename);
}

// Ends an export run after its progress lines: the photos that failed, then
// the closing line `closing` (which follows a line feed) and the count of
// failures; or, when the output failed, its cause and, with nothing
// exported, "error: all exports failed" as the last line. The status, 1 for
// an output failure or when nothing was exported and something failed.
int closeRun(std::ostream& err, const RunReport& report,
             const std::string& closing) {
  std::string text = report.failureLines();
  if (report.outputFailed()) {
    text += "\nerror: " + report.outputFailure() + "\n";
    if (report.exported() == 0) text += "error: all exports failed\n";
    emitReport(err, text);
    return 1;
  }
  if (report.exported() == 0 && report.failed() > 0) {
    emitReport(err, text + "\nerror: all exports failed\n");
    return 1;
  }
  emitReport(err, text + "\n" + closing + report.failedCountLine());
  return 0;
}

// The status of a command that wrote a listing: standard output that did
// not take it (a full disk, a closed descriptor) fails the command rather
// than leave the listing cut short under a success.
int listingStatus(std::ostream& out, std::ostream& err) {
  if (out) return 0;
  emit(err, "error: cannot write to standard output\n");
  return 1;
}

}  // namespace

bool interrupted() { return interruptFlag.load(); }
void setInterrupted(bool value) { interruptFlag.store(value); }

void usage(std::ostream& w) { emit(w, std::string(kUsage) + "\n"); }

int run(Args args, std::ostream& out, std::ostream& err,
        photos::Bridge& bridge) {
  if (args.empty()) {
    usage(err);
    return 1;
  }
  const std::string& command = args[0];
  const Args rest = args.subspan(1);
  const bool libraryCommand = command == "albums" || command == "photos" ||
                              command == "tree" || command == "export" ||
                              command == "backup-all";
  if (libraryCommand) {
    if (int rc = chooseLibrary(rest, err, bridge); rc != 0) return rc;
  }
  if (command == "albums") return cmdAlbums(out, err, bridge);
  if (command == "photos") return cmdPhotos(rest, out, err, bridge);
  if (command == "tree") return cmdTree(out, err, bridge);
  if (command == "export") return cmdExport(rest, out, err, bridge);
  if (command == "backup-all") return cmdBackupAll(rest, out, err, bridge);
  if (command == "version" || command == "--version") {
    emit(out, "lumaroll " LUMAROLL_VERSION "\n");
    return listingStatus(out, err);
  }
  if (command == "-h" || command == "--help" || command == "help") {
    usage(err);
    return 0;
  }
  emit(err, "unknown command: " + command + "\n");
  usage(err);
  return 1;
}

int chooseLibrary(Args args, std::ostream& err, photos::Bridge& bridge) {
  if (!hasFlag(args, "--library")) return 0;
  const std::string path = flagVal(args, "--library");
  if (path.empty()) {
    emit(err, "error: --library requires a path\n");
    return 1;
  }
  photos::Result<void> r = bridge.SetLibrary(path);
  if (!r.ok()) {
    emitError(err, r.error);
    return 1;
  }
  return 0;
}

int mustAuth(std::ostream& err, photos::Bridge& bridge) {
  photos::Result<void> r = bridge.RequestAccess();
  if (!r.ok()) {
    emitError(err, r.error);
    return 1;
  }
  return 0;
}

std::string flagValWithDefault(Args args, std::string_view name,
                               std::string_view def) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::string(def);
}

std::string flagVal(Args args, std::string_view name) {
  return flagValWithDefault(args, name, "");
}

bool hasFlag(Args args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

photos::Result<std::string> resolveAlbumID(photos::Bridge& bridge,
                                           const std::string& idOrName) {
  photos::Result<photos::AssetsResponse> asID = bridge.ListAssets(idOrName);
  if (asID.ok()) return {idOrName, photos::Error()};
  photos::Result<std::vector<photos::Album>> albums = bridge.ListAlbums();
  if (albums.ok()) {
    for (const photos::Album& album : albums.value) {
      if (album.Title == idOrName) return {album.ID, photos::Error()};
    }
  }
  return {idOrName, asID.error};
}

int cmdAlbums(std::ostream& out, std::ostream& err, photos::Bridge& bridge) {
  if (int rc = mustAuth(err, bridge); rc != 0) return rc;
  photos::Result<std::vector<photos::Album>> albums = bridge.ListAlbums();
  if (!albums.ok()) {
    emitError(err, albums.error);
    return 1;
  }
  for (const photos::Album& album : albums.value) {
    emit(out, album.ID + "\t" + album.Title + "\n");
  }
  return listingStatus(out, err);
}

int cmdPhotos(Args args, std::ostream& out, std::ostream& err,
              photos::Bridge& bridge) {
  const std::string albumID = flagVal(args, "--album-id");
  if (albumID.empty()) {
    emit(err, "error: --album-id is required\n");
    return 1;
  }
  if (int rc = mustAuth(err, bridge); rc != 0) return rc;
  photos::Result<std::string> resolved = resolveAlbumID(bridge, albumID);
  if (!resolved.ok()) {
    emitError(err, resolved.error);
    return 1;
  }
  photos::Result<photos::AssetsResponse> assets =
      bridge.ListAssets(resolved.value);
  if (!assets.ok()) {
    emitError(err, assets.error);
    return 1;
  }
  // The listing is whole already: it is written in blocks, not a line at a
  // time, so that an album of many photos is not one write a photo.
  constexpr size_t kBlock = 64 * 1024;
  std::string block;
  for (const photos::Asset& asset : assets.value.Assets) {
    block.append(asset.ID).append("\t").append(asset.Filename).append("\t");
    block.append(asset.Cloud ? "cloud\n" : "local\n");
    if (block.size() >= kBlock) {
      emit(out, block);
      block.clear();
    }
  }
  if (!block.empty()) emit(out, block);
  return listingStatus(out, err);
}

int cmdTree(std::ostream& out, std::ostream& err, photos::Bridge& bridge) {
  if (int rc = mustAuth(err, bridge); rc != 0) return rc;
  photos::Result<std::vector<photos::CollectionNode>> tree = bridge.ListTree();
  if (!tree.ok()) {
    emitError(err, tree.error);
    return 1;
  }
  for (const photos::CollectionNode& node : tree.value) {
    printNode(out, node, 0);
  }
  return listingStatus(out, err);
}

void printNode(std::ostream& w, const photos::CollectionNode& node,
               int64_t depth) {
  // Depth first with a stack of its own: a tree's depth costs no stack.
  struct Pending {
    const photos::CollectionNode* node;
    int64_t depth;
  };
  std::vector<Pending> pending = {{&node, depth}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    std::string line;
    for (int64_t i = 0; i < next.depth; ++i) line += "  ";
    line += next.node->Name;
    line += '\n';
    emit(w, line);
    const photos::CollectionNodes& children = next.node->Children;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back({&*child, next.depth + 1});
    }
  }
}

int cmdExport(Args args, std::ostream& /*out*/, std::ostream& err,
              photos::Bridge& bridge) {
  const std::string albumID = flagVal(args, "--album-id");
  const std::string outDir = flagVal(args, "--out");
  const bool originals = hasFlag(args, "--originals");
  const photos::ExportOptions options = exportOptions(args);
  const std::string sizeStr = flagValWithDefault(args, "--size", "1024");
  if (albumID.empty()) {
    emit(err, "error: --album-id is required\n");
    return 1;
  }
  if (outDir.empty()) {
    emit(err, "error: --out is required\n");
    return 1;
  }
  if (int rc = mustAuth(err, bridge); rc != 0) return rc;
  photos::Result<std::string> resolved = resolveAlbumID(bridge, albumID);
  if (!resolved.ok()) {
    emitError(err, resolved.error);
    return 1;
  }
  int64_t size = 0;
  if (!originals) {
    std::optional<int64_t> n = readSize(sizeStr);
    if (!n) {
      emitBadSize(err, sizeStr);
      return 1;
    }
    size = *n;
  }
  photos::Result<photos::AssetsResponse> assets =
      bridge.ListAssets(resolved.value);
  if (!assets.ok()) {
    emitError(err, assets.error);
    return 1;
  }

  // Nothing is written into the library folder itself.
  if (photos::Result<void> checked = bridge.CheckOutputDirectory(outDir);
      !checked.ok()) {
    emitError(err, checked.error);
    return 1;
  }
  RunReport report(options.Update);
  ClaimedNames claimed;
  const std::vector<photos::Asset>& list = assets.value.Assets;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (interrupted()) break;
    photos::Result<photos::ExportResult> r = exportOne(
        bridge, originals, list[i].ID, outDir, size, static_cast<int64_t>(i),
        claimed.claim(options, originals, outDir, list[i].Filename));
    progressBar(err, report.exported() + report.failed() + 1,
                assets.value.Total, r.value.Filename, r.value.Size,
                r.value.Cloud);
    if (!report.countExport(r, photoName(albumID, list[i]), outDir)) break;
  }
  return closeRun(err, report,
                  "exported " + decimal(report.written()) +
                      (originals ? " original files to " : " photos to ") +
                      outDir + report.currentNote() + "\n");
}

void progressBar(std::ostream& w, int64_t current, int64_t total,
                 std::string_view filename, int64_t size,
                 std::string_view cloud) {
  int64_t percent = 0;
  if (total > 0) {
    // Widened so that no pair of inputs overflows; only a total smaller
    // than `current` gives more than 100.
    __extension__ using Wide = __int128;
    const Wide p = static_cast<Wide>(current) * 100 / total;
    percent = static_cast<int64_t>(
        std::clamp<Wide>(p, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max()));
  }
  const int64_t filled = std::clamp<int64_t>(percent, 0, 100) * kBarWidth / 100;

  char pct[32];
  std::snprintf(pct, sizeof pct, "%3" PRId64, percent);

  // A stream that failed (a closed standard error) is drawn on no more:
  // the run goes on, and its closing lines are tried again.
  if (!w) return;
  std::string head = "[";
  head.append(static_cast<std::size_t>(filled), '=');
  head.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
  head += "] ";
  head += pct;
  head += "%  ";
  std::string tail = "  ";
  tail += formatSize(size);
  tail += "  ";
  tail += cloud;
  if (const int columns = progressTerminalColumns(); columns > 0) {
    emit(w, fitProgressLine(head, filename, tail, columns));
    return;
  }
  std::string line = "\r" + head;
  line += filename;
  line += tail;
  emit(w, line);
}

std::string formatSize(int64_t bytes) {
  if (bytes <= 0) return "";
  char buf[64];
  if (bytes < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB",
                  static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB",
                  static_cast<double>(bytes) / 1048576);
  }
  return buf;
}

int cmdBackupAll(Args args, std::ostream& /*out*/, std::ostream& err,
                 photos::Bridge& bridge) {
  const std::string outDir = flagVal(args, "--out");
  const bool originals = hasFlag(args, "--originals");
  const std::string sizeStr = flagValWithDefault(args, "--size", "1024");
  if (outDir.empty()) {
    emit(err, "error: --out is required\n");
    return 1;
  }
  if (int rc = mustAuth(err, bridge); rc != 0) return rc;
  int64_t size = 0;
  if (!originals) {
    std::optional<int64_t> n = readSize(sizeStr);
    if (!n) {
      emitBadSize(err, sizeStr);
      return 1;
    }
    size = *n;
  }
  photos::Result<std::vector<photos::CollectionNode>> tree = bridge.ListTree();
  if (!tree.ok()) {
    emitError(err, tree.error);
    return 1;
  }
  // Nothing is written into the library folder itself, not even a directory.
  if (photos::Result<void> checked = bridge.CheckOutputDirectory(outDir);
      !checked.ok()) {
    emitError(err, checked.error);
    return 1;
  }
  const int64_t albumCount = countAlbums(tree.value);
  const photos::ExportOptions options = exportOptions(args);
  RunReport report(options.Update);
  BackupCounts walk = backupTree(tree.value, outDir, size, originals, err,
                                 bridge, options, &report);
  if (walk.error && !report.outputFailed()) {
    if (report.failed() > 0) emitReport(err, report.failureLines() + "\n");
    emitError(err, walk.error);
    return 1;
  }
  return closeRun(
      err, report,
      "exported " + decimal(report.written()) +
          (originals ? " original files across " : " preview files across ") +
          decimal(albumCount) + " albums to " + outDir + report.currentNote() +
          "\n");
}

BackupCounts backupTree(const std::vector<photos::CollectionNode>& nodes,
                        const std::string& outDir, int64_t targetSize,
                        bool originals, std::ostream& err,
                        photos::Bridge& bridge,
                        const photos::ExportOptions& options,
                        RunReport* report) {
  // One level per folder being walked, on a stack of its own; `path` is the
  // directory of the node at hand, cut back to a level's own on each step.
  struct Level {
    const std::vector<photos::CollectionNode>* nodes;
    std::size_t next = 0;
    std::size_t dirLength;
    BackupCounts counts;
  };
  std::vector<Level> levels = {{&nodes, 0, outDir.size(), {}}};
  std::string path = outDir;
  ClaimedNames claimed;
  // An error ends every level at once; the counts are the top level's own.
  const auto fail = [&levels](photos::Error error) {
    return BackupCounts{levels[0].counts.exported, levels[0].counts.total,
                        std::move(error)};
  };
  while (true) {
    Level& level = levels.back();
    if (level.next == level.nodes->size() || interrupted()) {
      const BackupCounts done = level.counts;
      levels.pop_back();
      if (levels.empty()) return done;
      BackupCounts& parent = levels.back().counts;
      parent.exported += done.exported;
      parent.total = addSaturating(parent.total, done.total);
      continue;
    }
    const photos::CollectionNode& node = (*level.nodes)[level.next++];
    path.resize(level.dirLength);
    path += '/';
    path += sanitizePathComponent(node.Name);

    if (node.Kind == "folder") {
      levels.push_back({&node.Children, 0, path.size(), {}});
      continue;
    }
    if (node.Kind != "album" || node.ID.empty()) continue;

    if (const std::error_code ec = base::createDirectories(path)) {
      return fail(photos::Error::New("cannot create directory " + path + ": " +
                                     ec.message()));
    }
    photos::Result<photos::AssetsResponse> assets = bridge.ListAssets(node.ID);
    // The album as the failure lines name it: its path below the output.
    const std::string album =
        path.substr(std::min(path.size(), outDir.size() + 1));
    if (!assets.ok()) {
      if (report != nullptr) report->countUnreadableAlbum(album, assets.error);
      continue;
    }
    BackupCounts& counts = level.counts;
    counts.total = addSaturating(counts.total, assets.value.Total);
    const std::vector<photos::Asset>& list = assets.value.Assets;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Interrupted: the level ends at the top of the loop.
      if (interrupted()) break;
      photos::Result<photos::ExportResult> r =
          exportOne(bridge, originals, list[i].ID, path, targetSize,
                    static_cast<int64_t>(i),
                    claimed.claim(options, originals, path, list[i].Filename));
      progressBar(err, counts.exported + 1, counts.total,
                  path + "/" + r.value.Filename, r.value.Size, r.value.Cloud);
      if (r.ok()) ++counts.exported;
      if (report != nullptr &&
          !report->countExport(r, photoName(album, list[i]), path)) {
        // The output failed: no later export into it could succeed.
        return fail(photos::Error::WithCause(report->outputFailure(), "",
                                             /*outputFailed=*/true));
      }
    }
  }
}

std::string sanitizePathComponent(std::string_view name) {
  return text::sanitizedPathComponent(name);
}

int64_t countAlbums(const std::vector<photos::CollectionNode>& nodes) {
  int64_t n = 0;
  std::vector<const std::vector<photos::CollectionNode>*> pending = {&nodes};
  while (!pending.empty()) {
    const std::vector<photos::CollectionNode>* level = pending.back();
    pending.pop_back();
    for (const photos::CollectionNode& node : *level) {
      if (node.Kind == "album") ++n;
      if (!node.Children.empty()) pending.push_back(&node.Children);
    }
  }
  return n;
}

}  // namespace lumaroll
