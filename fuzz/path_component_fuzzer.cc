// Fuzz target of text::sanitizedPathComponent, the directory name that the
// front end's and the bridge's backups both make of a title: always one safe
// path element, and exactly the trimmed name with "/", "\" and NUL replaced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "text/path_component.h"

namespace {

inline bool IsReplacedInComponent(char c) {
  return c == '/' || c == '\\' || c == '\0';
}

// Checks that `got` is the component made of `name`: always one safe path
// element, exactly the trimmed name with "/", "\" and NUL replaced by "_"
// (or "Untitled" for a name that trims to nothing or a dot entry), a clean
// name unchanged, and sanitizing idempotent.
void CheckPathComponent(std::string_view name, const std::string& got) {
  // One element that stays inside its parent directory.
  FUZZ_CHECK(!got.empty() && got != "." && got != "..");
  for (char c : got) FUZZ_CHECK(!IsReplacedInComponent(c));
  FUZZ_CHECK(fuzz::LeadingSpace(got) == 0 && fuzz::TrailingSpace(got) == 0);

  const std::string_view trimmed = fuzz::TrimSpace(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    FUZZ_CHECK(got == "Untitled");
  } else {
    FUZZ_CHECK(got.size() == trimmed.size());
    for (size_t i = 0; i < got.size(); ++i) {
      FUZZ_CHECK(got[i] ==
                 (IsReplacedInComponent(trimmed[i]) ? '_' : trimmed[i]));
    }
  }
  bool clean = trimmed.size() == name.size() && name != "." && name != ".." &&
               !name.empty();
  for (char c : name) clean = clean && !IsReplacedInComponent(c);
  if (clean) FUZZ_CHECK(got == name);
  FUZZ_CHECK(text::sanitizedPathComponent(got) == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  CheckPathComponent(name, text::sanitizedPathComponent(name));
  return 0;
}
