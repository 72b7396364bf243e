// The preview paths this process's run has given to its assets.
#include "bridge/preview_claims.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bridge/export_internal.h"
#include "platform/os/files_paths.h"

namespace bridge {

// Claims the first candidate path that is new or already this identifier's, in a map shared by the
// whole process whose entries are never removed, so repeating a call returns the same path.
std::string claim_preview_path(const std::string& directory,
                               const std::string& name,
                               const std::string& identifier) {
  static std::mutex mu;
  // Never deleted, so calls during static destruction still find it.
  static auto* const owners =
      new std::unordered_map<std::string, std::string>();
  const std::string stem =
      name.ends_with(".jpg") ? name.substr(0, name.size() - 4) : name;
  std::lock_guard<std::mutex> lock(mu);
  for (int n = 1;; ++n) {
    std::string other = name;
    if (n > 1) {
      const std::string suffix = "~" + std::to_string(n) + ".jpg";
      // Within the longest file name, cut at a UTF-8 character's start.
      size_t cut = std::min(stem.size(), kMaxFileNameBytes - suffix.size());
      // An uncut stem stops here at once: stem[size()] is the null terminator.
      while (cut > 0 &&
             (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
        --cut;
      }
      other = stem.substr(0, cut) + suffix;
    }
    std::string path = platform::AppendPathComponent(directory, other);
    // An existing entry stays unchanged: if X holds a.jpg, Y gets a~2.jpg, now and when asking
    // again.
    auto [owner, added] = owners->emplace(path, identifier);
    if (added || owner->second == identifier) return path;
  }
}

}  // namespace bridge
