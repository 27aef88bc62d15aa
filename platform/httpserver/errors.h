// The error values of the network server.
//
// Each is one process-wide constant compared by identity (Is(err, ErrContentLength)). They are
// created during static initialisation of this library, so they must not be used from other
// static initialisers.
//
// Thread-safety: immutable values.
#pragma once

#include "platform/error/error.h"

namespace quenlow::httpserver {

// A reply write on a status that carries no body (1xx, 204, 304).
extern const Error
    ErrBodyNotAllowed;  // "http: request method or response status code does not allow body"
// A reply write past the "Content-Length" the handler declared.
extern const Error ErrContentLength;  // "http: wrote more than the declared Content-Length"
// A body read after the exchange ended.
extern const Error ErrBodyClosed;  // "http: invalid Read on closed Body"
// An operation on a connection that is closed (by the peer, a time-out or the server stopping).
extern const Error ErrConnClosed;  // "http: connection closed"

}  // namespace quenlow::httpserver
