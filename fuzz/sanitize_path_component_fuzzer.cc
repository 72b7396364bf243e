// Fuzz target of sanitizePathComponent: the component is always one safe
// path element, and it is the trimmed name with "/", "\" and NUL replaced.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/lumaroll/main.h"
#include "fuzz/path_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  fuzz::CheckPathComponent(name, lumaroll::sanitizePathComponent(name),
                           lumaroll::sanitizePathComponent);
  return 0;
}
