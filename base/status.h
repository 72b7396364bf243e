// The outcome of an operation: success, or a failure that says what went
// wrong. The one error value of the C++ code below the C interface, returned
// beside results and never thrown; the bridge turns it into the interface's
// texts and codes.
#ifndef LUMAROLL_BASE_STATUS_H_
#define LUMAROLL_BASE_STATUS_H_

#include <memory>
#include <string>
#include <string_view>

namespace base {

class Status {
 public:
  // Success.
  Status() = default;

  // A failure with `message`.
  static Status Error(std::string message);
  // A failure the system reported as `error_number` (an errno value): its
  // message is the system's text for it ("No space left on device").
  static Status SystemError(int error_number);
  // SystemError of errno as it is now (EIO when errno says no error).
  static Status FromErrno();

  bool ok() const { return state_ == nullptr; }
  // Empty for success.
  const std::string& message() const;
  // The errno value of a system failure; 0 for success and other failures.
  int error_number() const { return state_ ? state_->error_number : 0; }

 private:
  struct State {
    std::string message;
    int error_number = 0;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace base

#endif  // LUMAROLL_BASE_STATUS_H_
