// One request served on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/httpserver/conn.h"
#include "platform/httpserver/handler.h"

namespace quenlow::httpserver {

// How much of a body the handler left unread is read and thrown away so that the connection
// can carry the next request, and how long the worker waits for it; beyond either the
// connection closes instead, so that a slow or large body never holds the worker.
inline constexpr uint64_t kMaxDiscardAfterHandler = 256 * 1024;
inline constexpr std::chrono::milliseconds kMaxDiscardWait{100};

// Runs handler for the request of frame on the calling thread, with the body streamed from conn
// and the reply streamed to it (see BodyReader and ReplyWriter), and completes the reply when
// the handler returns. An exception escaping the handler is logged and ends the reply (a 500
// when nothing was sent yet). Returns whether conn can carry another request.
bool Serve(Conn& conn, RequestFrame frame, const Handler& handler);

}  // namespace quenlow::httpserver
