// The properties of a sanitized path component, shared by the fuzz targets
// of the front end's and the bridge's sanitizers, which make the same
// component of a name.
#ifndef LUMAROLL_FUZZ_PATH_COMPONENT_H_
#define LUMAROLL_FUZZ_PATH_COMPONENT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"

namespace fuzz {

inline bool IsReplacedInComponent(char c) {
  return c == '/' || c == '\\' || c == '\0';
}

// Checks that `got` is the component made of `name` with `sanitize`: always
// one safe path element, exactly the trimmed name with "/", "\" and NUL
// replaced by "_" (or "Untitled" for a name that trims to nothing or a dot
// entry), a clean name unchanged, and sanitizing idempotent.
template <typename Sanitize>
void CheckPathComponent(std::string_view name, const std::string& got,
                        Sanitize sanitize) {
  // One element that stays inside its parent directory.
  FUZZ_CHECK(!got.empty() && got != "." && got != "..");
  for (char c : got) FUZZ_CHECK(!IsReplacedInComponent(c));
  FUZZ_CHECK(LeadingSpace(got) == 0 && TrailingSpace(got) == 0);

  const std::string_view trimmed = TrimSpace(name);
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
  FUZZ_CHECK(sanitize(got) == got);
}

}  // namespace fuzz

#endif  // LUMAROLL_FUZZ_PATH_COMPONENT_H_
