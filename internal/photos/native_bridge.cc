// NativeBridge: argument copies, answer reading and release order at the
// bridge C interface.
#include "internal/photos/native_bridge.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/photokit_bridge.h"
#include "internal/photos/errors.h"
#include "internal/photos/json.h"

namespace photos {
namespace {

// Turns C++ calls into calls on the C bridge and its answers back into Result values. String
// arguments are copied into CString objects and 64-bit integers cut to 32 bits before the C
// function runs. Document answers go through TakeDocument, which parses and then frees them, while
// batch counts go through BatchCount, which maps negative codes to errors. The copies are locals
// of the calling method, so they outlast both the C call and the release of its answer. On this
// side of the interface only ListAssets keeps state between calls, under a mutex. A copy that
// cannot be made ends the process here.
[[noreturn]] void Fatal(const char* message) {
  std::fprintf(stderr, "fatal error: %s\n", message);
  std::abort();
}

// A C-heap copy of one string argument, alive for the whole call and freed
// when the scope ends. Declared in argument order, so destruction releases
// the copies in reverse order of acquisition.
class CString {
 public:
  explicit CString(const std::string& s) {
    // Refusing such lengths also keeps size() + 1 below from wrapping around to 0.
    if (s.size() >=
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      Fatal("string too large");
    }
    // The extra byte holds the terminator, so an empty string still gets a block of its own and
    // reaches C as "", distinct from NULL.
    ptr_ = static_cast<char*>(std::malloc(s.size() + 1));
    if (ptr_ == nullptr) Fatal("runtime: C malloc failed");
    std::memcpy(ptr_, s.data(), s.size());
    ptr_[s.size()] = '\0';
  }
  // The destructor frees ptr_, so a second object holding the same pointer would free it twice.
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  ~CString() { std::free(ptr_); }

  const char* get() const { return ptr_; }

 private:
  char* ptr_;
};

// Keeps the low 32 bits, two's complement.
int Narrow(int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// Reads an answer document with `parse` and releases it. A NULL answer is
// errBridgeNil. Must run while the argument copies are still alive.
template <typename T, typename Parser>
Result<T> TakeDocument(char* doc, Parser parse) {
  if (doc == nullptr) return Result<T>::Fail(errBridgeNil);
  // The view points into doc, so parsing has to finish before the release, and a parser must
  // return data that owns its text. A failed parse comes back as a Result too and passes through
  // the same release.
  Result<T> result = parse(std::string_view(doc));
  photos_free_string(doc);
  return result;
}

// The flags of the C interface's exports with flags.
int ExportFlags(const ExportOptions& options) {
  // Each set option adds its flag by OR, so options combine freely and a default with none set
  // gives 0.
  return (options.Update ? PHOTOS_EXPORT_UPDATE : 0) |
         (options.IndexedName ? PHOTOS_EXPORT_INDEXED_NAME : 0) |
         (options.KeepLocation ? PHOTOS_EXPORT_KEEP_LOCATION : 0) |
         (options.Sidecar ? PHOTOS_EXPORT_SIDECAR : 0);
}

// Zero and positive codes are successful counts, widened to 64 bits: 3 gives the value 3 with an
// empty error, while -2 gives BatchError(-2).
Result<int64_t> BatchCount(int code) {
  if (code < 0) return Result<int64_t>::Fail(BatchError(code));
  return {code, Error()};
}

}  // namespace

// The code is repeated at the end of the text, so even one without a meaning here stays
// identifiable: -7 gives "batch export failed: unknown result code (-7)".
Error BatchError(int code) {
  const char* meaning;
  switch (code) {
    case -1:
      meaning = "a required argument is missing";
      break;
    case -2:
      meaning = "a directory could not be created";
      break;
    case -3:
      meaning = "album not found";
      break;
    case -4:
      meaning = "every attempted asset failed";
      break;
    default:
      meaning = "unknown result code";
      break;
  }
  return Error::New("batch export failed: " + std::string(meaning) + " (" +
                    std::to_string(code) + ")");
}

Result<void> NativeBridge::RequestAccess() {
  // Zero means access was granted; the cause is asked for only after a refusal.
  if (photos_request_access() == 0) return {};
  char* problem = photos_access_problem();
  if (problem == nullptr) return Result<void>::Fail(errAccessDenied);
  // The text is copied out first because the error is built after the C string has been released.
  std::string message(problem);
  photos_free_string(problem);
  // An empty account is treated like a missing one, so the caller never gets an error with a blank
  // message.
  if (message.empty()) return Result<void>::Fail(errAccessDenied);
  return Result<void>::Fail(Error::New(message));
}

Result<void> NativeBridge::SetLibrary(const std::string& path) {
  CString library(path);
  if (photos_set_library(library.get()) != 0) {
    return Result<void>::Fail(Error::New(
        "--library needs the path of a directory, got \"" + path + "\""));
  }
  return {};
}

void NativeBridge::Cancel() { photos_request_cancel(); }

Result<void> NativeBridge::CheckOutputDirectory(const std::string& outputDir) {
  CString dir(outputDir);
  // The answer is an export's error document, or {}.
  Result<ExportResult> checked = TakeDocument<ExportResult>(
      photos_check_output_dir_json(dir.get()), ParseExportResultJSON);
  // Only the error is passed on; whatever value the export reader filled in is dropped.
  return {checked.error};
}

Result<std::vector<Album>> NativeBridge::ListAlbums() {
  return TakeDocument<std::vector<Album>>(photos_list_albums_json(),
                                          ParseAlbumsJSON);
}

Result<AssetsResponse> NativeBridge::ListAssets(const std::string& albumID) {
  CString album(albumID);
  // The same document read again gives the same records: an album listed
  // twice in a row (resolved by identifier, then listed) is parsed once,
  // and the records are kept only until that second reading.
  struct LastListing {
    std::mutex mu;
    std::string text;
    Result<AssetsResponse> result;
  };
  // Never destroyed: a listing may still run on another thread at exit.
  static auto* const last = new LastListing();
  return TakeDocument<AssetsResponse>(
      photos_list_assets_json(album.get()), [](std::string_view text) {
        // The lock is held through the parse as well, so concurrent listings read their documents
        // one after another and text and result always change as a pair.
        std::lock_guard<std::mutex> lock(last->mu);
        // Empty text marks an empty slot and so never counts as a match. The whole document is
        // compared, not the album, so a changed listing of the same album is parsed again.
        if (!last->text.empty() && text == last->text) {
          // The records are moved out and the slot cleared, so three equal documents in a row are
          // parsed, reused, then parsed again. For documents A, B, A all three are parsed, since B
          // replaces A.
          Result<AssetsResponse> kept = std::move(last->result);
          last->text = std::string();
          last->result = Result<AssetsResponse>();
          return kept;
        }
        Result<AssetsResponse> result = ParseAssetsJSON(text);
        last->text.assign(text);
        // The slot gets its own copy because the caller takes the other one. A failed parse is
        // kept in the same way and returned for a repeat of the same text.
        last->result = result;
        return result;
      });
}

Result<std::vector<CollectionNode>> NativeBridge::ListTree() {
  return TakeDocument<std::vector<CollectionNode>>(photos_list_tree_json(),
                                                   ParseTreeJSON);
}

Result<ExportResult> NativeBridge::ExportPreview(const std::string& assetID,
                                                 const std::string& outputDir,
                                                 int64_t targetSize,
                                                 int64_t index) {
  CString asset(assetID);
  CString dir(outputDir);
  // The C call is evaluated as an argument, before TakeDocument starts, and asset and dir are
  // destroyed only after it has returned.
  return TakeDocument<ExportResult>(
      photos_export_preview_json(asset.get(), dir.get(), Narrow(targetSize),
                                 Narrow(index)),
      ParseExportResultJSON);
}

Result<ExportResult> NativeBridge::ExportOriginal(const std::string& assetID,
                                                  const std::string& outputDir,
                                                  int64_t index) {
  CString asset(assetID);
  CString dir(outputDir);
  return TakeDocument<ExportResult>(
      photos_export_original_json(asset.get(), dir.get(), Narrow(index)),
      ParseExportResultJSON);
}

Result<ExportResult> NativeBridge::ExportPreviewWithOptions(
    const std::string& assetID, const std::string& outputDir,
    int64_t targetSize, int64_t index, const ExportOptions& options) {
  CString asset(assetID);
  CString dir(outputDir);
  return TakeDocument<ExportResult>(
      photos_export_preview_with_flags_json(asset.get(), dir.get(),
                                            Narrow(targetSize), Narrow(index),
                                            ExportFlags(options)),
      ParseExportResultJSON);
}

Result<ExportResult> NativeBridge::ExportOriginalWithOptions(
    const std::string& assetID, const std::string& outputDir, int64_t index,
    const ExportOptions& options) {
  CString asset(assetID);
  CString dir(outputDir);
  return TakeDocument<ExportResult>(
      photos_export_original_with_flags_json(
          asset.get(), dir.get(), Narrow(index), ExportFlags(options)),
      ParseExportResultJSON);
}

Result<int64_t> NativeBridge::ExportAlbumPreviews(const std::string& albumID,
                                                  const std::string& outputDir,
                                                  int64_t targetSize) {
  CString album(albumID);
  CString dir(outputDir);
  // The answer is a plain int, so there is no document to release; the copies only have to outlast
  // the call.
  return BatchCount(
      photos_export_album_previews(album.get(), dir.get(), Narrow(targetSize)));
}

Result<int64_t> NativeBridge::ExportAlbumOriginals(
    const std::string& albumID, const std::string& outputDir) {
  CString album(albumID);
  CString dir(outputDir);
  return BatchCount(photos_export_album_originals(album.get(), dir.get()));
}

Result<int64_t> NativeBridge::BackupAll(const std::string& outputDir,
                                        int64_t targetSize, bool originals) {
  CString dir(outputDir);
  return BatchCount(
      photos_backup_all(dir.get(), Narrow(targetSize), originals ? 1 : 0));
}

namespace {
// Constant initialization puts the object in place before any dynamic initializer runs, so
// start-up code in other sources can already use it through DefaultBridge.
constinit NativeBridge nativeBridge;
}  // namespace

Bridge& DefaultBridge = nativeBridge;

}  // namespace photos
