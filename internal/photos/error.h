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
    return WithCause(std::move(message), "", false);
  }

  // A new error with the cause the platform names beside the message (""
  // when it names none), and whether the output itself failed: a directory
  // that takes no file (full, read-only, missing, not writable), where every
  // later export into it would fail the same way.
  static Error WithCause(std::string message, std::string cause,
                         bool outputFailed) {
    Error e;
    e.detail_ = std::make_shared<const Detail>(
        Detail{std::move(message), std::move(cause), outputFailed});
    return e;
  }

  explicit operator bool() const { return detail_ != nullptr; }

  // The message; empty for the absent error.
  const std::string& message() const {
    return detail_ ? detail_->message : Empty();
  }

  // The cause; empty when none is known.
  const std::string& cause() const {
    return detail_ ? detail_->cause : Empty();
  }

  bool outputFailed() const { return detail_ && detail_->outputFailed; }

  // Identity, not text: a copy of an error equals it, a new error with the
  // same message does not.
  friend bool operator==(const Error& a, const Error& b) {
    return a.detail_ == b.detail_;
  }

 private:
  struct Detail {
    std::string message;
    std::string cause;
    bool outputFailed;
  };

  static const std::string& Empty() {
    static const std::string kEmpty;
    return kEmpty;
  }

  std::shared_ptr<const Detail> detail_;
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
