// Error values.
#include "base/status.h"

#include <errno.h>

#include <system_error>
#include <utility>

namespace base {

// A failure holds a shared constant state, which copies of the Status point to; success has none,
// so ok() only tests for a null pointer.
Status Status::Error(std::string message) {
  Status status;
  status.state_ = std::make_shared<const State>(State{std::move(message), 0});
  return status;
}

Status Status::SystemError(int error_number) {
  Status status;
  status.state_ = std::make_shared<const State>(
      State{std::generic_category().message(error_number), error_number});
  return status;
}

Status Status::FromErrno() { return SystemError(errno != 0 ? errno : EIO); }

const std::string& Status::message() const {
  // Static, since the returned reference must outlive the call.
  static const std::string kNone;
  return state_ ? state_->message : kNone;
}

}  // namespace base
