// Error values and the result shape shared by every operation of the photos
// module. An Error is absent (no failure) or carries a message; two errors are
// equal only when they are the very same instance.
#ifndef LUMAROLL_INTERNAL_PHOTOS_ERROR_H_
#define LUMAROLL_INTERNAL_PHOTOS_ERROR_H_

#include <memory>
#include <string>
#include <utility>

namespace photos {

class Error {
 public:
  // The absent error: success.
  Error() = default;

  // A new error instance with the given message.
  static Error New(std::string message) {
    Error e;
    e.message_ = std::make_shared<const std::string>(std::move(message));
    return e;
  }

  explicit operator bool() const { return message_ != nullptr; }

  // The message; empty for the absent error.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

  // Identity, not text: a copy of an error equals it, a new error with the
  // same message does not.
  friend bool operator==(const Error& a, const Error& b) {
    return a.message_ == b.message_;
  }

 private:
  std::shared_ptr<const std::string> message_;
};

// A value returned beside its error. When `error` is present, `value` is the
// empty value of its type.
template <typename T>
struct Result {
  T value{};
  Error error;

  bool ok() const { return !error; }
  static Result Fail(Error e) { return Result{T{}, std::move(e)}; }
};

template <>
struct Result<void> {
  Error error;

  bool ok() const { return !error; }
  static Result Fail(Error e) { return Result{std::move(e)}; }
};

}  // namespace photos

#endif  // LUMAROLL_INTERNAL_PHOTOS_ERROR_H_
