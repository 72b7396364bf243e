// Fuzz target of the metadata carried into previews and sidecars: arbitrary
// bytes as a photo's EXIF, XMP and IPTC blocks and as the library's texts,
// written into a small preview; and arbitrary bytes read as a file by exiv2.
// The preview always decodes whole to its own size, carries no place read
// back unless it keeps it, and the sidecar, when there is one, is an XML
// document.
//
// Input: byte 0's low bit keeps the place; bytes 1-2 and 3-4 (big endian)
// the lengths of the EXIF and XMP blocks that follow, the rest the IPTC
// block. The XMP block is the library's title and caption too, and each of
// its lines a keyword. Missing bytes count as zero; lengths are cut to what
// there is.
#include <sys/mman.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "platform/formats/photo_metadata.h"
#include "platform/imaging/image_vips.h"

namespace {

// A stripped 24 x 16 JPEG, as the encoder gives a preview.
const std::string& SmallPreview() {
  static const std::string jpeg = [] {
    VipsImage* black = nullptr;
    FUZZ_CHECK(vips_black(&black, 24, 16, "bands", 3, nullptr) == 0);
    void* buffer = nullptr;
    size_t length = 0;
    FUZZ_CHECK(vips_jpegsave_buffer(black, &buffer, &length, "strip", TRUE,
                                    nullptr) == 0);
    g_object_unref(black);
    std::string data(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return data;
  }();
  return jpeg;
}

// A file holding `data`, open for reading; the caller closes it.
int FileOf(std::string_view data) {
  const int fd = memfd_create("photo_metadata_fuzzer", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data.data(), data.size()) ==
             static_cast<ssize_t>(data.size()));
  return fd;
}

size_t Length(std::string_view input, size_t at) {
  const auto byte = [&](size_t i) -> size_t {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
  };
  return byte(at) << 8 | byte(at + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = platform::EnsureVipsInitialized();
  FUZZ_CHECK(started);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool keep_location = !input.empty() && (input[0] & 1) != 0;
  std::string_view rest = input.substr(std::min<size_t>(5, input.size()));
  const size_t exif_length = std::min(Length(input, 1), rest.size());
  platform::SourceMetadata source;
  source.exif = std::string(rest.substr(0, exif_length));
  rest.remove_prefix(exif_length);
  const size_t xmp_length = std::min(Length(input, 3), rest.size());
  source.xmp = std::string(rest.substr(0, xmp_length));
  rest.remove_prefix(xmp_length);
  source.iptc = std::string(rest);

  platform::AssetMetadata library;
  if (!source.xmp.empty()) {
    library.title = source.xmp;
    library.caption = source.xmp;
    size_t start = 0;
    while (start <= source.xmp.size() && library.keywords.size() < 64) {
      const size_t end =
          std::min(source.xmp.find('\n', start), source.xmp.size());
      library.keywords.push_back(source.xmp.substr(start, end - start));
      start = end + 1;
    }
    library.latitude = static_cast<double>(exif_length) / 7.0 - 90;
    library.longitude = static_cast<double>(xmp_length) / 3.0 - 180;
    library.modified = platform::Date(std::chrono::seconds(xmp_length));
  }

  const std::string preview = platform::WithPreviewMetadata(
      SmallPreview(), &source, library, keep_location);
  VipsImage* image = nullptr;
  FUZZ_CHECK(vips_jpegload_buffer(const_cast<char*>(preview.data()),
                                  preview.size(), &image, nullptr) == 0);
  FUZZ_CHECK(vips_image_get_width(image) == 24);
  FUZZ_CHECK(vips_image_get_height(image) == 16);
  VipsImage* decoded = nullptr;
  FUZZ_CHECK(vips_image_decode(image, &decoded) == 0);
  double mean = 0;
  FUZZ_CHECK(vips_avg(decoded, &mean, nullptr) == 0);
  g_object_unref(decoded);
  g_object_unref(image);

  // What an update reads back of it, and of the input as a file.
  const int preview_fd = FileOf(preview);
  const std::optional<platform::PreviewMetadataFacts> facts =
      platform::ReadPreviewMetadataFacts(preview_fd, /*with_date=*/false);
  FUZZ_CHECK(!facts || keep_location || !facts->place);
  close(preview_fd);
  const int input_fd = FileOf(input);
  (void)platform::ReadPreviewMetadataFacts(input_fd);
  (void)platform::PreviewWouldCarryPlace(input_fd, library);
  close(input_fd);

  if (const std::optional<std::string> sidecar =
          platform::LibraryXmpSidecar(library)) {
    FUZZ_CHECK(sidecar->starts_with("<?xml"));
  }
  // The same bytes as a whole file, as a camera RAW's metadata is read.
  (void)platform::SourceMetadataOfBytes(input);
  vips_error_clear();
  return 0;
}
