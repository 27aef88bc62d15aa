// Accepts connections and hands each to a new session.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/httpserver/core.h"
#include "platform/log/log.h"

namespace quenlow::httpserver {

// Accepts on a listening socket of Protocol (TCP or Unix) until closed; every accepted socket,
// bound to the I/O context whose turn it is, goes to make. Runs on the listener's I/O context.
//
// When the process runs out of descriptors the acceptor keeps going: it asks the connections
// idle longest to close and tries again a moment later; when none is idle it refuses the
// newcomer with a short 503 through a descriptor it keeps in reserve for this, so that clients
// are told rather than left waiting in the backlog.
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
        make_(std::move(make)),
        reserve_(OpenReserve()) {}

  ~Acceptor() override {
    if (reserve_ >= 0) ::close(reserve_);
  }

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
      std::chrono::milliseconds pause(100);
      if (ec == boost::asio::error::no_descriptors ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        // Linux reports the shortage whether or not a client waits (as it does on the attempt
        // right after a success): without one nothing is shed, least of all the newcomer just
        // accepted, and the acceptor waits for the next client instead.
        if (!ClientWaits()) return WaitForClient();
        // Room comes from connections that are only waiting; a newcomer is refused when none is.
        if (core_.ShedIdle(kShedAtOnce) == 0) RefuseOne();
        pause = std::chrono::milliseconds(10);
      } else {
        // Out of memory, most likely: wait a moment instead of spinning.
        log::Printf("httpserver: accept: %s", ec.message());
      }
      retry_.expires_after(pause);
      retry_.async_wait([self = this->shared_from_this()](boost::system::error_code wait_ec) {
        if (!wait_ec) self->Accept();
      });
      return;
    }
    if (!core_.stopping()) make_(std::move(socket));
    // The reserve could not be reopened while descriptors ran out: now they may not.
    if (reserve_ < 0) reserve_ = OpenReserve();
    Accept();
  }

  // Whether a client waits in the backlog.
  bool ClientWaits() {
    pollfd p{acceptor_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  void WaitForClient() {
    acceptor_.async_wait(Protocol::acceptor::wait_read,
                         [self = this->shared_from_this()](boost::system::error_code ec) {
                           if (!ec) self->Accept();
                         });
  }

  // How many idle connections go each time descriptors run out.
  static constexpr size_t kShedAtOnce = 16;

  static int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

  // Accepts one waiting client with the reserve descriptor, answers 503 and closes it.
  void RefuseOne() {
    static constexpr std::string_view kRefusal =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    if (reserve_ < 0) return;
    ::close(reserve_);
    int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n =
          ::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
    reserve_ = OpenReserve();
  }

  Core& core_;
  typename Protocol::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  MakeSession make_;
  // Held for RefuseOne; -1 when it could not be opened.
  int reserve_;
};

}  // namespace quenlow::httpserver
