// The platform's exception: what an object raises for a message it cannot
// answer. Only scripted objects of the memory library raise it; it never
// leaves the bridge.
#ifndef LUMAROLL_PLATFORM_MODEL_EXCEPTION_H_
#define LUMAROLL_PLATFORM_MODEL_EXCEPTION_H_

#include <stdexcept>
#include <string>

namespace platform {

class PlatformException : public std::runtime_error {
 public:
  explicit PlatformException(const std::string& reason)
      : std::runtime_error(reason) {}
};

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MODEL_EXCEPTION_H_
