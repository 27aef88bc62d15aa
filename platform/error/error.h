// Error values and Result<T>.
//
// An Error is a small immutable value: empty means success. A failure has a message, and may carry
// an OS errno together with the operation and path it came from (rendered like
// "open /a/b: no such file or directory"), and a wrapped cause. Sentinel errors are process-wide
// constants created once with Error::New and compared by identity (operator== compares identity).
//
// Thread-safety: Error values are immutable and may be shared freely between threads.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenlow {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A new failure with its own identity.
  static Error New(std::string message);
  // An OS error: errnum with the operation ("open") and the path it concerns. An empty path
  // renders as "op: message"; an empty op and path as the bare strerror text.
  static Error Os(int errnum, std::string op = {}, std::string path = {});
  // Wraps cause: format's "%w" is replaced by the cause's message. A format without "%w" gets
  // nothing appended. The result's chain contains cause, so Is() sees through it.
  static Error Wrap(std::string_view format, const Error& cause);
  // Like Wrap, but the cause's identity is kept for Is() and the message replaced outright.
  static Error WithMessage(std::string message, const Error& cause);

  bool ok() const { return rep_ == nullptr; }

  // The full message ("" for success).
  const std::string& message() const;
  // The errno of an OS error carried directly by this value (not through wraps); 0 otherwise.
  int Errno() const;
  // The errno found anywhere along the wrap chain; 0 when none.
  int ChainErrno() const;
  // The directly wrapped cause; success when none.
  Error Cause() const;

  // Identity comparison.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string message;
    int errnum = 0;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// True when err is target or wraps it (directly or through any number of wraps).
bool Is(const Error& err, const Error& target);

// Shorthand for Error::Wrap.
inline Error Wrapf(std::string_view format, const Error& cause) {
  return Error::Wrap(format, cause);
}

// A value or an Error; the std::expected shape.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) { assert(!error_.ok()); }  // NOLINT

  bool ok() const { return error_.ok(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace quenlow
