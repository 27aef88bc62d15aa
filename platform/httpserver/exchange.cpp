/*
 * Joins a body reader and a reply writer through one shared ExchangeState and runs the handler
 * between them. An escaped exception leads to Abort, a normal return to DiscardRest and then
 * Finish.
 */
#include "platform/httpserver/exchange.h"

#include <exception>
#include <memory>

#include "platform/httpserver/body_reader.h"
#include "platform/httpserver/reply_writer.h"
#include "platform/log/log.h"

namespace quenlow::httpserver {

bool Serve(Conn& conn, RequestFrame frame, const Handler& handler) {
  auto state = std::make_shared<ExchangeState>(&conn, frame.has_body && frame.expect_continue,
                                               !frame.has_body);
  // The reader shares ownership of the state, so a handler that keeps the body past its return
  // still holds a live mutex to lock.
  if (frame.has_body) frame.request.body = std::make_shared<BodyReader>(state);
  ReplyWriter writer(state, frame);
  bool failed = false;
  try {
    handler(writer, frame.request);
  } catch (const std::exception& e) {
    log::Printf("httpserver: handler for %s %s failed: %s", frame.request.method,
                frame.request.url.RequestURI(), e.what());
    failed = true;
  } catch (...) {
    log::Printf("httpserver: handler for %s %s failed with an unknown exception",
                frame.request.method, frame.request.url.RequestURI());
    failed = true;
  }
  if (failed) return writer.Abort();
  // Discarding comes before Finish, which needs its outcome.
  bool body_done = DiscardRest(*state, kMaxDiscardAfterHandler, Clock::now() + kMaxDiscardWait);
  return writer.Finish(!body_done);
}

}  // namespace quenlow::httpserver
