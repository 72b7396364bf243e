// The command layer of lumaroll: dispatch, the five commands and the pieces
// they share. Everything here works over any photos::Bridge and any pair of
// output streams, so tests drive it with string streams and a fake bridge.
#ifndef LUMAROLL_CMD_LUMAROLL_MAIN_H_
#define LUMAROLL_CMD_LUMAROLL_MAIN_H_

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/lumaroll/run_report.h"
#include "internal/photos/photos.h"

namespace lumaroll {

// Command-line arguments, compared byte for byte.
using Args = std::span<const std::string>;

// Runs the command named by args[0] with the arguments after it and returns
// the exit status, 0 or 1. Listings go to `out`; usage, errors, progress and
// closing lines to `err`. Every write is flushed at once.
int run(Args args, std::ostream& out, std::ostream& err,
        photos::Bridge& bridge);

// With "--library <path>" among `args`, has the bridge read the library at
// that path: 0, or 1 after an error line (no path, or the bridge refused
// it). 0 without the flag, which leaves the bridge's own choice.
int chooseLibrary(Args args, std::ostream& err, photos::Bridge& bridge);

// Asks for access to the photo library: 0, or 1 after an error line.
int mustAuth(std::ostream& err, photos::Bridge& bridge);

// Writes the usage text and one line feed.
void usage(std::ostream& w);

int cmdAlbums(std::ostream& out, std::ostream& err, photos::Bridge& bridge);
int cmdPhotos(Args args, std::ostream& out, std::ostream& err,
              photos::Bridge& bridge);
int cmdTree(std::ostream& out, std::ostream& err, photos::Bridge& bridge);
int cmdExport(Args args, std::ostream& out, std::ostream& err,
              photos::Bridge& bridge);
int cmdBackupAll(Args args, std::ostream& out, std::ostream& err,
                 photos::Bridge& bridge);

// The element after the first occurrence of `name` that has one, whatever it
// holds; `def` when there is none.
std::string flagValWithDefault(Args args, std::string_view name,
                               std::string_view def);
std::string flagVal(Args args, std::string_view name);
// True when any element equals `name`.
bool hasFlag(Args args, std::string_view name);

// `idOrName` itself when ListAssets accepts it as an album identifier, else
// the identifier of the first album titled exactly `idOrName`. When neither
// works, `idOrName` with the error of the identifier attempt.
photos::Result<std::string> resolveAlbumID(photos::Bridge& bridge,
                                           const std::string& idOrName);

// Writes `node` and its subtree, two spaces of indentation per level.
void printNode(std::ostream& w, const photos::CollectionNode& node,
               int64_t depth);

// Draws the progress line "\r[bar] pct%  filename  size  cloud" in one write.
void progressBar(std::ostream& w, int64_t current, int64_t total,
                 std::string_view filename, int64_t size,
                 std::string_view cloud);

// "" for 0 or less, else "%.1f KB" below one MiB and "%.1f MB" from there.
std::string formatSize(int64_t bytes);

// The outcome of a backup walk over one level: successful exports and the sum
// of the asset totals of the albums listed, with the subtrees below added,
// and the error that ended the walk (absent when it ran to its end or was
// interrupted).
struct BackupCounts {
  int64_t exported = 0;
  int64_t total = 0;
  photos::Error error;
};

// Exports every album below `nodes` into a directory under `outDir` named
// after its folders and itself. A directory that cannot be created ends the
// walk with an error, and so does, with a `report`, an output that fails
// (its error then tells so); albums that cannot be listed and failed
// exports are passed over, and counted in `report` when one is given. Each
// export goes with `options`.
BackupCounts backupTree(const std::vector<photos::CollectionNode>& nodes,
                        const std::string& outDir, int64_t targetSize,
                        bool originals, std::ostream& err,
                        photos::Bridge& bridge,
                        const photos::ExportOptions& options = {},
                        RunReport* report = nullptr);

// `name` made safe as one path component: white space trimmed from both
// ends, "", "." and ".." become "Untitled", and "/", "\" and NUL become "_".
std::string sanitizePathComponent(std::string_view name);

// The number of nodes of kind "album" in the forest, at any depth.
int64_t countAlbums(const std::vector<photos::CollectionNode>& nodes);

// The interrupt indication. The process entry sets it when SIGINT, SIGTERM
// or SIGHUP arrives (before it calls Cancel); the export loops test it
// before each export and stop when it is set. Safe to use from any thread.
bool interrupted();
void setInterrupted(bool value);

}  // namespace lumaroll

#endif  // LUMAROLL_CMD_LUMAROLL_MAIN_H_
