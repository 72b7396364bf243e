// Internals shared by the bridge's single-asset and batch exports: JPEG
// encoding of an image, identifier sanitising, file names, target paths and
// the waits for the image and resource managers.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/export_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/formats/photo_metadata.h"
#include "platform/model/value.h"
#include "platform/os/files.h"
#include "platform/os/files_paths.h"
#include "platform/os/work_queue.h"

namespace bridge {
namespace {

// "%04lu_" of `index`: at least four digits, longer numbers in full.
std::string IndexPrefix(uint64_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04" PRIu64 "_", index);
  return buffer;
}

// The 64-bit FNV-1a hash of `bytes`: the same in every build and on every
// machine, as a file name that carries it must be.
uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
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
  const std::string prefix = IndexPrefix(index);
  constexpr std::string_view kExtension = ".jpg";
  if (prefix.size() + sanitized_identifier.size() + kExtension.size() <=
      kMaxFileNameBytes) {
    return prefix + sanitized_identifier + std::string(kExtension);
  }
  // The cut part alone may be shared by assets of one album, so a hash of
  // the whole identifier follows it: the name stays the asset's own.
  char hash[32];
  std::snprintf(hash, sizeof hash, "~%016" PRIx64,
                Fnv1a64(sanitized_identifier));
  const size_t room =
      kMaxFileNameBytes - prefix.size() - std::strlen(hash) - kExtension.size();
  size_t cut = std::min(room, sanitized_identifier.size());
  // Back to the start of a UTF-8 sequence, never inside one.
  while (cut > 0 && (static_cast<unsigned char>(sanitized_identifier[cut]) &
                     0xC0) == 0x80) {
    --cut;
  }
  return prefix + sanitized_identifier.substr(0, cut) + hash +
         std::string(kExtension);
}

std::string asset_preview_file_name(uint64_t index,
                                    const platform::Asset& asset) {
  return preview_file_name(
      index, sanitized_asset_identifier(asset.LocalIdentifier().value_or("")));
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
  return platform::AppendPathComponent(directory,
                                       indexed_file_name(filename, index));
}

std::string indexed_file_name(const std::string& filename, uint64_t index) {
  const std::string stem = platform::DeletingPathExtension(filename);
  const std::string extension = platform::PathExtension(filename);
  std::string name = IndexPrefix(index) + stem;
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::string original_target_path(const std::string& directory,
                                 const std::string& base, uint64_t index,
                                 int flags) {
  if ((flags & PHOTOS_EXPORT_INDEXED_NAME) != 0) {
    return platform::AppendPathComponent(directory,
                                         indexed_file_name(base, index));
  }
  if ((flags & PHOTOS_EXPORT_UPDATE) != 0) {
    // An update replaces a stale file under its own name, but a directory
    // under that name is never replaced: the name is taken, as without it.
    std::string path = platform::AppendPathComponent(directory, base);
    const std::optional<platform::FileStatus> there =
        platform::StatFile(path, /*follow_links=*/false);
    if (!there || !there->directory) return path;
  }
  return unique_path_for_filename(directory, base, index);
}

platform::ImageRequestOptions preview_request_options() {
  platform::ImageRequestOptions options;
  options.delivery_mode = platform::kImageRequestDeliveryModeHighQualityFormat;
  options.resize_mode = platform::kImageRequestResizeModeExact;
  options.network_access_allowed = true;
  options.synchronous = true;
  return options;
}

std::optional<RenderedPreview> render_preview_jpeg(
    platform::ImageManager& manager,
    const platform::ImageRequestOptions& options, platform::Size box,
    const platform::Asset& asset, int flags, std::string* cause) {
  // Shared with the result handler, which holds its own reference.
  struct Request {
    platform::Semaphore done;
    std::optional<RenderedPreview> jpeg;
    std::shared_ptr<const platform::SourceMetadata> metadata;
    std::string cause;
  };
  auto request = std::make_shared<Request>();
  manager.RequestImageForAsset(
      asset, box, platform::kImageContentModeAspectFit, options,
      [request](std::shared_ptr<const platform::Image> image,
                const platform::Value& info) {
        // The handler signals exactly once, whatever happens here.
        try {
          const platform::Value* error =
              info.IsDictionary() ? info.Find(platform::kImageErrorKey)
                                  : nullptr;
          if (error == nullptr && image != nullptr) {
            std::optional<std::string> jpeg =
                nsimage_to_jpeg(*image, kPreviewCompressionFactor);
            if (jpeg) {
              request->jpeg =
                  RenderedPreview{std::move(*jpeg), image->SourceModified()};
            } else {
              request->cause = "the JPEG encoder failed";
            }
            request->metadata = image->Metadata();
          } else if (error != nullptr && error->IsString()) {
            request->cause = error->string_value();
          }
        } catch (...) {
          // Out of memory while encoding: nothing is stored.
          request->jpeg.reset();
          request->cause = "out of memory";
        }
        request->done.Signal();
      });
  request->done.Wait();
  if (!request->jpeg) {
    if (cause != nullptr) *cause = std::move(request->cause);
    return std::nullopt;
  }
  const platform::AssetMetadata library = asset.Metadata();
  if (request->metadata == nullptr && !platform::HoldsMetadata(library)) {
    return std::move(request->jpeg);
  }
  request->jpeg->jpeg = platform::WithPreviewMetadata(
      request->jpeg->jpeg, request->metadata.get(), library,
      (flags & PHOTOS_EXPORT_KEEP_LOCATION) != 0);
  return std::move(request->jpeg);
}

base::Status write_resource_file(
    platform::ResourceManager& manager,
    const platform::AssetResourceRequestOptions& options,
    std::shared_ptr<const platform::AssetResource> resource,
    const std::string& path) {
  // Shared with the completion, which runs on another thread and may outlive
  // this call's references; it keeps the resource alive too.
  struct Request {
    platform::Semaphore done;
    base::Status outcome;
    std::shared_ptr<const platform::AssetResource> resource;
  };
  auto request = std::make_shared<Request>();
  request->resource = std::move(resource);
  manager.WriteDataForAssetResource(*request->resource, path, options,
                                    [request](base::Status outcome) {
                                      request->outcome = std::move(outcome);
                                      request->done.Signal();
                                    });
  request->done.Wait();
  return std::move(request->outcome);
}

}  // namespace bridge
