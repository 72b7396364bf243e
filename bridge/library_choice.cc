// The platform bridge's choice of the photo library and its account of why
// access was refused.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bridge/photokit_bridge.h"
#include "platform/model/library.h"
#include "platform/model/value.h"

extern "C" {

// Returns 0 once the path has been handed on, and -1 for a null, empty or non-UTF-8 path or when
// anything throws: no C++ exception may cross the C interface.
int photos_set_library(const char* path) {
  try {
    if (path == nullptr || path[0] == '\0') return -1;
    std::optional<std::string> text = platform::StringWithUTF8String(path);
    if (!text) return -1;
    platform::SetSharedLibraryPath(std::move(*text));
    return 0;
  } catch (...) {
    return -1;
  }
}

char* photos_access_problem(void) {
  try {
    std::shared_ptr<platform::PhotoLibrary> library = platform::SharedLibrary();
    if (library->AuthorizationStatus() ==
        platform::kAuthorizationStatusAuthorized) {
      return nullptr;
    }
    std::optional<std::string> problem = library->AccessProblem();
    if (!problem || problem->empty()) return nullptr;
    // Copied with malloc, terminator included, because `problem` ends with this call; the caller
    // owns the copy. Null stands for authorized access, an unknown cause and a failure here alike.
    char* text = static_cast<char*>(std::malloc(problem->size() + 1));
    if (text == nullptr) return nullptr;
    std::memcpy(text, problem->c_str(), problem->size() + 1);
    return text;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
