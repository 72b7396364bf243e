// Fuzz target of the bridge's sanitized_path_component: the directory name of
// a collection is always one safe path element, the trimmed title with "/",
// "\" and NUL replaced, and the same name the front end makes of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/export_batch_internal.h"
#include "cmd/lumaroll/main.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/path_component.h"

namespace {

std::string BridgeComponent(std::string_view name) {
  return bridge::sanitized_path_component(std::string(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string got = BridgeComponent(name);
  fuzz::CheckPathComponent(name, got, BridgeComponent);

  // The front end receives the names of a backup from the bridge's listing,
  // as JSON strings, and names the directories itself: both sides must make
  // the same directory of one collection, or a backup made through the
  // bridge and one made by the front end would disagree. Only valid UTF-8
  // is compared: the bridge's titles are platform strings and the front
  // end's names come from the JSON readers, both valid UTF-8 by
  // construction, so other bytes reach neither in a backup.
  if (fuzz::IsValidUtf8(name)) {
    FUZZ_CHECK(got == lumaroll::sanitizePathComponent(name));
  }
  // An absent title has no counterpart in the front end: the listing sends
  // it as the name "Untitled", which both sides then keep as it is.
  if (size == 0) {
    const std::string absent = bridge::sanitized_path_component(std::nullopt);
    FUZZ_CHECK(absent == "Untitled");
    FUZZ_CHECK(absent == lumaroll::sanitizePathComponent("Untitled"));
  }
  return 0;
}
