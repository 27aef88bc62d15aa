/*
 * Builds errors as shared immutable records and answers questions about them by following cause
 * pointers. A factory fills a fresh Rep and hands it to the private constructor, and a wrapper
 * shares its cause's Rep instead of copying it, so Is can find a sentinel by pointer through
 * several layers. Success has no Rep, and the accessors supply defaults for it.
 */
#include "platform/error/error.h"

#include <cstring>

namespace quenlow {
namespace {

const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // Copied before returning, because text may point into buf, which ends with this call.
  std::string s(text);
  // Go-style rendering: lower-case first letter ("No such file" -> "no such file").
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  return Error(std::move(rep));
}

Error Error::Os(int errnum, std::string op, std::string path) {
  auto rep = std::make_shared<Rep>();
  std::string msg;
  if (!op.empty()) {
    msg = op;
    if (!path.empty()) msg += " " + path;
    msg += ": ";
  } else if (!path.empty()) {
    msg = path + ": ";
  }
  msg += ErrnoText(errnum);
  rep->message = std::move(msg);
  rep->errnum = errnum;
  return Error(std::move(rep));
}

Error Error::Wrap(std::string_view format, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  std::string msg;
  msg.reserve(format.size() + cause.message().size());
  for (size_t i = 0; i < format.size(); ++i) {
    // The length test lets a trailing '%' through as plain text. Inserted messages are not
    // rescanned, so a "%w" inside the cause's text stays as it is.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      msg += cause.message();
      ++i;
    } else {
      msg += format[i];
    }
  }
  rep->message = std::move(msg);
  // errnum stays 0 here: Errno() on the wrapper gives 0, while ChainErrno() reaches the cause's
  // value.
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

Error Error::WithMessage(std::string message, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

const std::string& Error::message() const { return rep_ ? rep_->message : EmptyString(); }

int Error::Errno() const { return rep_ ? rep_->errnum : 0; }

int Error::ChainErrno() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->errnum != 0) return r->errnum;
  }
  return 0;
}

Error Error::Cause() const { return rep_ ? Error(rep_->cause) : Error(); }

bool Is(const Error& err, const Error& target) {
  // Success has no Rep, so the loop below would stop before comparing it.
  if (target.ok()) return err.ok();
  for (Error e = err; !e.ok(); e = e.Cause()) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace quenlow
