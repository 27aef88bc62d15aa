// Request bodies: the errors of their readers, and reading one whole, for bodies that are decoded
// as one value (JSON), under a limit.
//
// Thread-safety: ReadBody reads the request's body stream, which belongs to the calling thread.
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

}  // namespace quenlow::web
