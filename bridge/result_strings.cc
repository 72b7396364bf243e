// Access, cancellation and result texts of the platform bridge.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>

#include "bridge/bridge_internal.h"
#include "bridge/photokit_bridge.h"

namespace bridge {

// Asks for photo library access, raises a process-wide cancellation flag and turns result values
// into C strings. A result starts as a Value, such as the one make_error_dict builds, and
// json_from_object serialises it into memory the caller gives back through photos_free_string. The
// flag is only ever set to 1 here, so a repeated cancel changes nothing.
std::atomic<int32_t> photos_cancelled{0};

char* json_from_object(const platform::Value* object) {
  if (object == nullptr) return nullptr;
  std::optional<std::string> json = platform::SerializeJSON(*object);
  if (!json) return nullptr;
  // From malloc, since photos_free_string releases it with free.
  char* text = static_cast<char*>(std::malloc(json->size() + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, json->data(), json->size());
  text[json->size()] = '\0';
  return text;
}

platform::Value make_error_dict(const std::string& message) {
  platform::Value dict = platform::Value::NewDictionary(1);
  dict.Set("error", platform::Value::String(message));
  return dict;
}

}  // namespace bridge

extern "C" {

int photos_request_access(void) {
  try {
    std::shared_ptr<platform::PhotoLibrary> library = platform::SharedLibrary();
    int status = library->AuthorizationStatus();
    if (status == platform::kAuthorizationStatusNotDetermined) {
      // Shared with the handler, which may outlive neither side's reference.
      struct Wait {
        std::binary_semaphore done{0};
        int status = platform::kAuthorizationStatusNotDetermined;
      };
      auto wait = std::make_shared<Wait>();
      library->RequestAuthorization([wait](int answer) {
        // Stored before the release, so the thread that acquire wakes reads the answer.
        wait->status = answer;
        wait->done.release();
      });
      wait->done.acquire();  // no time-out
      status = wait->status;
    }
    return status == platform::kAuthorizationStatusAuthorized ? 0 : -1;
  } catch (...) {
    // No exception may reach a C caller, so a failure counts as access refused.
    return -1;
  }
}

void photos_request_cancel(void) {
  bridge::photos_cancelled.store(1, std::memory_order_relaxed);
}

void photos_free_string(char* s) { std::free(s); }

}  // extern "C"
