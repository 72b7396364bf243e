// Internals shared by the bridge's single-asset and batch exports: JPEG
// encoding of an image, identifier sanitising, file names and target paths.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "bridge/export_internal.h"
#include "platform/files.h"
#include "platform/files_paths.h"
#include "platform/value.h"

namespace bridge {
namespace {

// "%04lu_" of `index`: at least four digits, longer numbers in full.
std::string IndexPrefix(uint64_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04" PRIu64 "_", index);
  return buffer;
}

}  // namespace

std::optional<std::string> nsimage_to_jpeg(const platform::Image& image,
                                           double compression_factor) {
  std::shared_ptr<const platform::BitmapImageRep> bitmap;
  for (const platform::Image::RepPtr& rep : image.Representations()) {
    bitmap = std::dynamic_pointer_cast<const platform::BitmapImageRep>(rep);
    if (bitmap != nullptr) break;
  }
  if (bitmap == nullptr) {
    std::optional<std::string> tiff = image.TIFFRepresentation();
    if (tiff) bitmap = platform::BitmapImageRep::InitWithData(*tiff);
  }
  if (bitmap == nullptr) return std::nullopt;
  platform::ImageProperties properties;
  properties.compression_method = platform::kImageCompressionMethodJPEG;
  properties.compression_factor = compression_factor;
  return bitmap->RepresentationUsingType(platform::BitmapImageFileType::kJPEG,
                                         properties);
}

std::string sanitized_asset_identifier(const std::string& identifier) {
  std::string out = identifier;
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  return out;
}

std::string preview_file_name(uint64_t index,
                              const std::string& sanitized_identifier) {
  return IndexPrefix(index) + sanitized_identifier + ".jpg";
}

bool is_safe_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && platform::IsValidUTF8(name);
}

std::string original_base_file_name(
    const std::optional<std::string>& original_filename,
    const std::optional<std::string>& identifier) {
  if (original_filename && is_safe_file_name(*original_filename)) {
    return *original_filename;
  }
  return sanitized_asset_identifier(identifier.value_or(""));
}

std::string unique_path_for_filename(const std::string& directory,
                                     const std::string& filename,
                                     uint64_t index) {
  // "", "." and ".." name the directory itself or its parent, which are
  // always taken; joining them would aim the write at a directory path.
  const bool names_directory =
      filename.empty() || filename == "." || filename == "..";
  std::string path = platform::AppendPathComponent(directory, filename);
  if (!names_directory && !platform::FileExists(path)) return path;
  const std::string stem = platform::DeletingPathExtension(filename);
  const std::string extension = platform::PathExtension(filename);
  std::string name = IndexPrefix(index) + stem;
  if (!extension.empty()) name += "." + extension;
  return platform::AppendPathComponent(directory, name);
}

}  // namespace bridge
