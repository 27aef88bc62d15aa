// Accepts connections and hands each to a new session.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/httpserver/core.h"
#include "platform/log/log.h"

namespace quenlow::httpserver {

// Accepts on a listening socket of Protocol (TCP or Unix) until closed; every accepted socket,
// bound to the I/O context whose turn it is, goes to make. Runs on the listener's I/O context.
//
// Thread-safety: Close may be called from any thread.
template <class Protocol>
class Acceptor final : public Listener, public std::enable_shared_from_this<Acceptor<Protocol>> {
 public:
  using Socket = typename Protocol::socket;
  using MakeSession = std::function<void(Socket)>;

  // acceptor is open, bound and listening, on the listener's I/O context.
  Acceptor(Core& core, typename Protocol::acceptor acceptor, MakeSession make)
      : core_(core),
        acceptor_(std::move(acceptor)),
        retry_(acceptor_.get_executor()),
        make_(std::move(make)) {}

  void Run() {
    boost::asio::dispatch(acceptor_.get_executor(),
                          [self = this->shared_from_this()] { self->Accept(); });
  }

  void Close() override {
    boost::asio::post(acceptor_.get_executor(), [self = this->shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }

 private:
  void Accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(core_.NextIo(), [self = this->shared_from_this()](
                                               boost::system::error_code ec, Socket socket) {
      self->OnAccept(ec, std::move(socket));
    });
  }

  void OnAccept(boost::system::error_code ec, Socket socket) {
    if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors or memory, most likely: wait a moment instead of spinning.
      log::Printf("httpserver: accept: %s", ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([self = this->shared_from_this()](boost::system::error_code wait_ec) {
        if (!wait_ec) self->Accept();
      });
      return;
    }
    if (!core_.stopping()) make_(std::move(socket));
    Accept();
  }

  Core& core_;
  typename Protocol::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  MakeSession make_;
};

}  // namespace quenlow::httpserver
