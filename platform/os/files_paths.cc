// Path text operations with the platform's string semantics.
#include "platform/os/files_paths.h"

namespace platform {
namespace {

// Runs of "/" made one, and a trailing "/" dropped unless it is all.
std::string FixSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Where the last component of a fixed path starts.
size_t LastComponentStart(const std::string& fixed) {
  if (fixed == "/") return 0;
  const size_t slash = fixed.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the dot that starts the extension of a fixed path, or npos.
size_t ExtensionDot(const std::string& fixed) {
  const size_t start = LastComponentStart(fixed);
  const size_t dot = fixed.rfind('.');
  if (dot == std::string::npos || dot < start) return std::string::npos;
  // A leading dot names a hidden file; a trailing one starts nothing.
  if (dot == start || dot + 1 == fixed.size()) return std::string::npos;
  return dot;
}

}  // namespace

std::string AppendPathComponent(std::string_view path,
                                std::string_view component) {
  if (path.empty()) return FixSlashes(component);
  std::string joined(path);
  joined.push_back('/');
  joined.append(component);
  return FixSlashes(joined);
}

std::string LastPathComponent(std::string_view path) {
  const std::string fixed = FixSlashes(path);
  return fixed.substr(LastComponentStart(fixed));
}

std::string PathExtension(std::string_view path) {
  const std::string fixed = FixSlashes(path);
  const size_t dot = ExtensionDot(fixed);
  return dot == std::string::npos ? "" : fixed.substr(dot + 1);
}

std::string DeletingPathExtension(std::string_view path) {
  const std::string fixed = FixSlashes(path);
  const size_t dot = ExtensionDot(fixed);
  return dot == std::string::npos ? fixed : fixed.substr(0, dot);
}

}  // namespace platform
