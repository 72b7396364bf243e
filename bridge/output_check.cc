// The check of an output directory before an export writes anything: never
// inside the library folder, where the next run would take its files for
// photos (or an export of originals would add copies to an album).
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_internal.h"
#include "bridge/photokit_bridge.h"
#include "platform/library/folder_library.h"
#include "platform/model/value.h"

namespace bridge {
namespace {

// `path` with every link resolved; a part that does not exist yet (a
// backup's directory, made later) is kept as written after the resolved
// part that does.
std::optional<std::string> Resolved(std::string path) {
  std::string rest;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(path.empty() ? "." : path.c_str(), buffer) != nullptr) {
      return std::string(buffer) + rest;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      // Relative, and nothing of it exists: below the working directory.
      if (realpath(".", buffer) == nullptr) return std::nullopt;
      return std::string(buffer) + "/" + path + rest;
    }
    if (slash == 0) return path + rest;
    rest = path.substr(slash) + rest;
    path.resize(slash);
  }
}

// Whether `inner` is `outer` or below it; both resolved.
bool IsWithin(const std::string& inner, const std::string& outer) {
  std::string base = outer;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return inner == base || (inner.starts_with(base) &&
                           (base == "/" || inner[base.size()] == '/'));
}

platform::Value CheckOutput(const char* output_dir) {
  if (output_dir == nullptr) return make_error_dict("output_dir required");
  const std::shared_ptr<platform::PhotoLibrary> library =
      platform::SharedLibrary();
  const auto* folder =
      dynamic_cast<const platform::FolderLibrary*>(library.get());
  if (folder == nullptr || !folder->root()) {
    return platform::Value::NewDictionary();
  }
  const std::optional<std::string> out = Resolved(output_dir);
  const std::optional<std::string> root = Resolved(*folder->root());
  if (out && root && IsWithin(*out, *root)) {
    return make_error_dict(
        "cannot write into the library folder: " + std::string(output_dir) +
        " is inside " + *folder->root());
  }
  return platform::Value::NewDictionary();
}

}  // namespace
}  // namespace bridge

extern "C" char* photos_check_output_dir_json(const char* output_dir) {
  try {
    return bridge::json_from_object(bridge::CheckOutput(output_dir));
  } catch (...) {
    return nullptr;
  }
}
