// The state one request's body reader and reply writer share.
#pragma once

#include "platform/httpserver/conn.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

// Guards the connection of one exchange: the body reader may be handed to another thread (or
// kept after the handler returned), so both sides reach the connection only under mu, and not at
// all once conn is null.
struct ExchangeState {
  ExchangeState(Conn* c, bool continue_owed_, bool body_eof_)
      : conn(c), continue_owed(continue_owed_), body_eof(body_eof_) {}

  sync::Mutex mu;
  // Null once the exchange is over.
  Conn* conn GUARDED_BY(mu);
  // The client waits for "100 Continue" before it sends the body.
  bool continue_owed GUARDED_BY(mu);
  // The final reply's header was sent (a "100 Continue" would now be out of place).
  bool reply_started GUARDED_BY(mu) = false;
  // The body was read to its end, or there is none.
  bool body_eof GUARDED_BY(mu);
  // A body read failed: later reads fail at once. The reply may still get through (a client that
  // stopped sending may still be reading), but the connection carries no further request.
  bool read_failed GUARDED_BY(mu) = false;
  // A reply write failed: nothing more can be sent.
  bool write_failed GUARDED_BY(mu) = false;
};

}  // namespace quenlow::httpserver
