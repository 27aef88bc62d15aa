// What a worker holds of a connection while it serves it.
#pragma once

#include <memory>

#include "platform/httpserver/request_input.h"

namespace quenlow::httpserver {

// A TLS connection's socket stays in its I/O context while a worker serves it (the TLS engine
// runs there; see PostedConn): the lease then holds no socket.
struct SocketStaysOnIo {};

// The connection as handed to a worker with a request and handed back after it: its reading
// state and, for a plain socket, its descriptor released from the I/O context
// (ReleasedSocket). While a lease is out the session holds neither, so only the worker can use
// them; the session keeps only the descriptor's number, to shut the socket down (which makes the
// worker's calls fail).
template <class SocketHold>
struct Lease {
  std::unique_ptr<RequestInput> input;
  SocketHold socket;
};

}  // namespace quenlow::httpserver
