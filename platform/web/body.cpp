/*
 * Reads a request body whole under a byte limit, and finds its splicing interface if it has one.
 * The declared length serves only for early refusal; the loop counts what really arrives.
 */
#include "platform/web/body.h"

#include <algorithm>

namespace quenlow::web {

const Error ErrBodyTooLarge = Error::New("http: request body too large");
const Error ErrMalformedBody = Error::New("http: malformed request body");
const Error ErrSpliceNotOffered = Error::New("http: splicing of the body not offered");

SpliceableBody* AsSpliceable(const Request& r) {
  // The cast of a null pointer is null, so a request without a body needs no separate test.
  return dynamic_cast<SpliceableBody*>(r.body.get());
}

Result<std::string> ReadBody(const Request& r, size_t limit) {
  if (r.body == nullptr) return std::string();
  // The sign is tested before the cast, which would turn -1 into a huge length.
  if (r.content_length > 0 && static_cast<uint64_t>(r.content_length) > limit) {
    return ErrBodyTooLarge;
  }
  std::string body;
  char buf[16 * 1024];
  for (;;) {
    // Never more than one byte past the limit: that byte is enough to tell.
    const size_t want = std::min(sizeof buf, limit + 1 - body.size());
    Result<size_t> n = r.body->Read(buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) return body;
    if (body.size() + *n > limit) return ErrBodyTooLarge;
    // Reached only while the total is within limit, so body never outgrows it.
    body.append(buf, *n);
  }
}

}  // namespace quenlow::web
