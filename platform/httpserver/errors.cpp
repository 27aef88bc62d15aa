/*
 * Defines the four errors in a single translation unit, so every user of the header refers to the
 * same objects, not copies.
 */
#include "platform/httpserver/errors.h"

namespace quenlow::httpserver {

const Error ErrBodyNotAllowed =
    Error::New("http: request method or response status code does not allow body");
const Error ErrContentLength = Error::New("http: wrote more than the declared Content-Length");
const Error ErrBodyClosed = Error::New("http: invalid Read on closed Body");
const Error ErrConnClosed = Error::New("http: connection closed");

}  // namespace quenlow::httpserver
