// A worker's I/O on a TLS connection, run by the connection's I/O thread.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/httpserver/asio_error.h"
#include "platform/httpserver/conn.h"
#include "platform/httpserver/core.h"
#include "platform/httpserver/posted_operation.h"
#include "platform/httpserver/request_input.h"

namespace quenlow::httpserver {

// The connection as the worker serving a TLS connection sees it. The TLS engine stays with the
// I/O thread, so each read of the body and each write of the reply is posted to it as an
// asynchronous operation on the session's stream, and the worker waits for it (PostedOperation).
// The connection's RequestInput is the worker's (its Lease holds it) and is lent to the I/O
// thread for the length of one operation, while the worker waits.
//
// Session gives this class (a friend) RunOnIo(fn), which posts fn to its I/O thread and says
// whether it will run, and, on that thread, stream(), lowest() and closed().
//
// Thread-safety: used by the one worker that holds the connection's Lease.
template <class Session>
class PostedConn final : public Conn {
 public:
  PostedConn(std::shared_ptr<Session> session, RequestInput& input, Core& core)
      : session_(std::move(session)), input_(input), core_(core) {}

  Result<size_t> ReadBody(char* buf, size_t n, Deadline until) override {
    if (auto early = input_.prebody.Take(buf, n)) return std::move(*early);
    PostedOperation::Outcome done = Await(input_.body_budget, until, [this, buf, n](Deadline d) {
      StartBodyRead(buf, n, d);
    });
    if (done.ec) return BodyReadError(done.ec);
    return done.bytes;
  }

  Error Send(const std::vector<std::string_view>& pieces) override {
    PostedOperation::Outcome done = Await(input_.reply_budget, Deadline::max(),
                                          [this, &pieces](Deadline d) { StartSend(pieces, d); });
    if (done.ec) return AsioError(done.ec, "write reply");
    return {};
  }

  bool Stopping() const override { return core_.stopping(); }

 private:
  // Runs start(deadline) on the I/O thread, with the deadline that budget (and until) allow,
  // and waits for it to complete the operation.
  template <class Start>
  PostedOperation::Outcome Await(TransferBudget& budget, Deadline until, Start start) {
    op_.Begin();
    Deadline began = Clock::now();
    Deadline deadline = std::min(budget.WaitDeadline(began), until);
    if (!session_->RunOnIo([start, deadline]() mutable { start(deadline); })) {
      return {boost::asio::error::operation_aborted, 0};
    }
    PostedOperation::Outcome done = op_.Wait(core_.pool());
    budget.Waited(Clock::now() - began);
    budget.Moved(done.bytes);
    return done;
  }

  // On the I/O thread: one read of the body into buf, through the parser.
  void StartBodyRead(char* buf, size_t n, Deadline deadline) {
    namespace http = boost::beast::http;
    if (session_->closed() || !input_.parser) {
      return op_.Complete(boost::asio::error::operation_aborted, 0);
    }
    RequestParser& parser = *input_.parser;
    if (parser.is_done()) return op_.Complete({}, 0);
    parser.get().body().data = buf;
    parser.get().body().size = n;
    session_->lowest().expires_at(deadline);
    http::async_read_some(
        session_->stream(), input_.buffer, parser,
        [this, self = session_, buf, n, deadline](boost::system::error_code ec, size_t) {
          auto& body = input_.parser->get().body();
          size_t got = n - body.size;
          body.data = nullptr;
          body.size = 0;
          if (ec == http::error::need_buffer) ec = {};
          // A step that only parsed framing (a chunk's size line) gave no bytes yet.
          if (!ec && got == 0 && !input_.parser->is_done() && !self->closed()) {
            return StartBodyRead(buf, n, deadline);
          }
          op_.Complete(ec, got);
        });
  }

  // On the I/O thread: writes every byte of the pieces.
  void StartSend(const std::vector<std::string_view>& pieces, Deadline deadline) {
    if (session_->closed()) return op_.Complete(boost::asio::error::operation_aborted, 0);
    send_buffers_.clear();
    for (std::string_view p : pieces) send_buffers_.emplace_back(p.data(), p.size());
    session_->lowest().expires_at(deadline);
    boost::asio::async_write(session_->stream(), send_buffers_,
                             [this, self = session_](boost::system::error_code ec, size_t n) {
                               op_.Complete(ec, n);
                             });
  }

  const std::shared_ptr<Session> session_;
  RequestInput& input_;
  Core& core_;
  PostedOperation op_;
  std::vector<boost::asio::const_buffer> send_buffers_;
};

}  // namespace quenlow::httpserver
