// Fuzz target of sanitizePathComponent: the component is always one safe
// path element, and it is the trimmed name with "/", "\" and NUL replaced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/lumaroll/main.h"
#include "fuzz/fuzz_util.h"

namespace {

bool IsReplaced(char c) { return c == '/' || c == '\\' || c == '\0'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string got = lumaroll::sanitizePathComponent(name);

  // One element that stays inside its parent directory.
  FUZZ_CHECK(!got.empty() && got != "." && got != "..");
  for (char c : got) FUZZ_CHECK(!IsReplaced(c));
  FUZZ_CHECK(fuzz::LeadingSpace(got) == 0 && fuzz::TrailingSpace(got) == 0);

  // Exactly the trimmed name with the separators and NUL replaced, or
  // "Untitled" when the trimmed name is nothing or a dot entry.
  const std::string_view trimmed = fuzz::TrimSpace(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    FUZZ_CHECK(got == "Untitled");
  } else {
    FUZZ_CHECK(got.size() == trimmed.size());
    for (size_t i = 0; i < got.size(); ++i) {
      FUZZ_CHECK(got[i] == (IsReplaced(trimmed[i]) ? '_' : trimmed[i]));
    }
  }
  // A name that is already clean is kept as it is; sanitizing is idempotent.
  bool clean = trimmed.size() == name.size() && name != "." && name != ".." &&
               !name.empty();
  for (char c : name) clean = clean && !IsReplaced(c);
  if (clean) FUZZ_CHECK(got == name);
  FUZZ_CHECK(lumaroll::sanitizePathComponent(got) == got);
  return 0;
}
