// Renders photos into previews the way a preview export does (fit into a
// square box, JPEG at factor 0.85, atomic write) and writes them into a
// directory; the preview benchmark times it.
//
// Usage: image_perftest [--size N] --out DIR FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imaging/image.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"
#include "platform/render/image_render.h"

namespace {

// Takes the files one after another through RenderImageFile, a JPEG encoding and a write into the
// output directory. A file that fails is reported and counted without stopping the rest. The exit
// status is 0 when all were written, 1 when a file or the directory failed, and 2 for unusable
// arguments.
int Usage() {
  std::fprintf(stderr, "usage: image_perftest [--size N] --out DIR FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 1024;
  std::string out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      size = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else {
      files.emplace_back(argv[i]);
    }
  }
  // atoi gives 0 for text that is no number, so "--size abc" ends here too.
  if (out.empty() || files.empty() || size < 1) return Usage();
  if (!platform::CreateDirectory(out, true).ok()) {
    std::fprintf(stderr, "cannot create %s\n", out.c_str());
    return 1;
  }
  int written = 0;
  int failed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    platform::RenderedImage rendered =
        platform::RenderImageFile(files[i], size, size);
    // Stays empty when the render failed, no bitmap was found or the encoding failed; all three
    // count as failed below.
    std::optional<std::string> jpeg;
    if (rendered.image != nullptr) {
      for (const auto& rep : rendered.image->Representations()) {
        if (auto* bitmap =
                dynamic_cast<const platform::BitmapImageRep*>(rep.get())) {
          // Render encodes straight from its pipeline once a recent JPEG factor is known, so later
          // files can take a different path from the first.
          jpeg = bitmap->RepresentationUsingType(
              platform::BitmapImageFileType::kJPEG,
              {platform::kImageCompressionMethodJPEG, 0.85});
          break;
        }
      }
    }
    char name[64];
    // The index keeps inputs with the same base name apart: a/cat.png and b/cat.png, given first
    // and second, become 0000_cat.jpg and 0001_cat.jpg.
    std::snprintf(name, sizeof name, "%04zu_", i);
    const std::string path = platform::AppendPathComponent(
        out, name +
                 platform::DeletingPathExtension(
                     platform::LastPathComponent(files[i])) +
                 ".jpg");
    if (jpeg && platform::WriteDataAtomically(*jpeg, path).ok()) {
      ++written;
    } else {
      ++failed;
      std::fprintf(
          stderr, "%s: %s\n", files[i].c_str(),
          rendered.image ? "encode or write failed" : rendered.error.c_str());
    }
  }
  std::fprintf(stderr, "%d written, %d failed\n", written, failed);
  return failed == 0 ? 0 : 1;
}
