// Request bodies: the errors of their readers, reading one whole (for bodies that are decoded as
// one value, JSON) under a limit, and moving one into a pipe without copying it (big uploads).
//
// Thread-safety: ReadBody and AsSpliceable use the request's body stream, which belongs to the
// calling thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"
#include "platform/web/request.h"

namespace quenlow::web {

// A body longer than its reader allows. Compared by identity (Is), also through wraps; the API
// layer answers it with 413.
extern const Error ErrBodyTooLarge;  // "http: request body too large"
// A body the client broke off, misframed (a bad chunk) or sent too slowly. The network adapter's
// body reads fail with errors that are or wrap it (or ErrBodyTooLarge); the API layer answers it
// with 400.
extern const Error ErrMalformedBody;  // "http: malformed request body"

// The request's whole body; "" when it has none. Fails with ErrBodyTooLarge without reading
// anything when the declared "Content-Length" is above limit, and as soon as more than limit
// bytes have arrived, without reading the rest; a failing read is returned as it is. At most
// limit + 1 bytes are ever read or held.
Result<std::string> ReadBody(const Request& r, size_t limit);

// Asked of a body that cannot be spliced (see SpliceableBody).
extern const Error ErrSpliceNotOffered;  // "http: splicing of the body not offered"

// A body stream that can also move its bytes into a pipe with splice(2), so that a big upload
// goes from the socket to its file (splice from the pipe) without passing through user space.
//
// Splice moves up to max bytes, the next ones of the body in order, into pipe_fd (the write end
// of a pipe) and returns how many; 0 at the body's end (then the body counts as read whole, as
// after Read's 0). It waits for the client like Read (bounded the same way) and fails the same
// ways (errors that are or wrap ErrMalformedBody or ErrBodyTooLarge). The caller empties the
// pipe after every call that moved bytes and passes a max no larger than the pipe's capacity:
// the bytes the server had already read ahead of the handler are written into the pipe (a copy,
// at most max), and only an empty pipe is sure to take them.
//
// A connection that cannot splice (TLS, a chunked body, a body read through another thread)
// fails the call with ErrSpliceNotOffered: nothing moved and nothing changed, so the caller
// reads with Read instead (a later Splice of the same body is not offered either). Read and
// Splice may be mixed on one body; the bytes come in order either way.
class SpliceableBody {
 public:
  virtual Result<size_t> Splice(int pipe_fd, size_t max) = 0;

 protected:
  ~SpliceableBody() = default;
};

// The request's body as a SpliceableBody; null when it has none or its stream cannot splice.
SpliceableBody* AsSpliceable(const Request& r);

}  // namespace quenlow::web
