// What a worker thread needs from the connection a request came on.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/httpserver/transfer_budget.h"
#include "platform/web/body.h"
#include "platform/web/request.h"

namespace quenlow::httpserver {

// One request as the connection read it: the model for the handler and what the reply must
// respect.
struct RequestFrame {
  web::Request request;
  // The method is HEAD: the reply carries no body.
  bool head = false;
  // The request is HTTP/1.0: its reply cannot be chunked.
  bool http10 = false;
  // The client allows another request on the connection after this one.
  bool keep_alive = true;
  // The client sent "Expect: 100-continue" and waits before sending the body.
  bool expect_continue = false;
  // A body follows the header (a positive length or chunked).
  bool has_body = false;
};

// The connection as seen from the worker thread serving its current request. The calls block
// until the connection has done what was asked, the connection's time-out strikes or the server
// closes the connection; only one call is in progress at a time.
class Conn {
 public:
  virtual ~Conn() = default;

  // Reads up to n bytes of the current request's body into buf; 0 at the body's end. Waits for
  // the client no later than until (nor beyond the connection's own limits).
  virtual Result<size_t> ReadBody(char* buf, size_t n, Deadline until) = 0;
  // Moves up to max bytes of the current request's body into pipe_fd (an empty pipe with room
  // for max bytes), as web::SpliceableBody::Splice says; 0 at the body's end, after which
  // ReadBody answers 0 as well. Waits as ReadBody does. web::ErrSpliceNotOffered, with nothing
  // changed, where the connection cannot: by default, and for every chunked body.
  virtual Result<size_t> SpliceBody(int /*pipe_fd*/, size_t /*max*/, Deadline /*until*/) {
    return web::ErrSpliceNotOffered;
  }
  // Sends the pieces in order, every byte of each.
  virtual Error Send(const std::vector<std::string_view>& pieces) = 0;
  // Whether the server is stopping: replies then ask the client not to reuse the connection.
  virtual bool Stopping() const = 0;
};

}  // namespace quenlow::httpserver
