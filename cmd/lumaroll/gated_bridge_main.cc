// A lumaroll for the signal tests: the real process entry and command layer
// over a bridge whose exports and album listing wait for the test. Each
// gated call first reports "begin <what>\n" on descriptor 3, then reads one
// byte from standard input; once standard input is closed, gated calls no
// longer wait. Cancel reports "cancel\n" on descriptor 3.
//
// Album "ok" has ten assets a0..a9 (total 10) whose exports succeed as
// "<id>.jpg", 2048 bytes, "local"; album "fail" has the same assets, whose
// exports all fail. ListAlbums answers one album, ("ok", "Okay").
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cmd/lumaroll/entry.h"
#include "internal/photos/photos.h"

namespace {

using photos::Error;
using photos::Result;

void report(const std::string& text) {
  [[maybe_unused]] ssize_t n = write(3, text.data(), text.size());
}

void gate(const std::string& what) {
  report("begin " + what + "\n");
  char c;
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

class GatedBridge : public photos::Bridge {
 public:
  Result<int64_t> BackupAll(const std::string&, int64_t, bool) override {
    return {0, Error()};
  }
  void Cancel() override { report("cancel\n"); }
  Result<int64_t> ExportAlbumOriginals(const std::string&,
                                       const std::string&) override {
    return {0, Error()};
  }
  Result<int64_t> ExportAlbumPreviews(const std::string&, const std::string&,
                                      int64_t) override {
    return {0, Error()};
  }
  Result<photos::ExportResult> ExportOriginal(const std::string& id,
                                              const std::string&,
                                              int64_t index) override {
    return exportOne(id, index);
  }
  Result<photos::ExportResult> ExportPreview(const std::string& id,
                                             const std::string&, int64_t,
                                             int64_t index) override {
    return exportOne(id, index);
  }
  Result<std::vector<photos::Album>> ListAlbums() override {
    gate("albums");
    return {{{"ok", "Okay"}}, Error()};
  }
  Result<photos::AssetsResponse> ListAssets(const std::string& id) override {
    if (id != "ok" && id != "fail") {
      return Result<photos::AssetsResponse>::Fail(
          Error::New("album not found"));
    }
    failing_ = id == "fail";
    photos::AssetsResponse r;
    for (int i = 0; i < 10; ++i) {
      r.Assets.push_back({"a" + std::to_string(i), "", false});
    }
    r.Total = 10;
    return {r, Error()};
  }
  Result<std::vector<photos::CollectionNode>> ListTree() override {
    return {{}, Error()};
  }
  Result<void> RequestAccess() override { return {}; }

 private:
  Result<photos::ExportResult> exportOne(const std::string& id, int64_t index) {
    gate("export " + std::to_string(index));
    if (failing_) {
      return Result<photos::ExportResult>::Fail(Error::New("write failed"));
    }
    return {{id + ".jpg", 2048, "local", ""}, Error()};
  }

  bool failing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  GatedBridge bridge;
  return lumaroll::superviseRun(std::vector<std::string>(argv + 1, argv + argc),
                                bridge);
}
