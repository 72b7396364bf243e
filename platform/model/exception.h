// The platform's exception: what a value raises when asked for a kind it is
// not (value.h), and what a scripted object of the memory library raises for
// a message. The bridge catches it where it sends messages; it never leaves
// the bridge.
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
