// A socket's descriptor taken out of its I/O context for a worker's own I/O.
#pragma once

#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <optional>
#include <utility>

namespace quenlow::httpserver {

// The descriptor of an Asio socket released from it, so that no I/O context watches it while a
// worker reads and writes on it directly (see direct_io.h): the requests the worker reads itself
// then wake no I/O thread on their way. Owns the descriptor meanwhile; one never put back is
// closed with this object. Socket is an Asio stream socket (TCP or Unix).
//
// Thread-safety: one thread at a time; it moves with the connection between threads.
template <class Socket>
class ReleasedSocket {
 public:
  ReleasedSocket() = default;
  ReleasedSocket(ReleasedSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), protocol_(other.protocol_) {}
  ReleasedSocket& operator=(ReleasedSocket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
      protocol_ = other.protocol_;
    }
    return *this;
  }
  ~ReleasedSocket() { Close(); }

  // Takes the descriptor out of socket; holds none (and socket is unchanged) when that fails.
  static ReleasedSocket Release(Socket& socket) {
    ReleasedSocket released;
    boost::system::error_code ec;
    auto local = socket.local_endpoint(ec);
    if (ec) return released;
    int fd = socket.release(ec);
    if (ec) return released;
    released.fd_ = fd;
    released.protocol_ = local.protocol();
    return released;
  }

  // Whether it holds a descriptor.
  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Puts the descriptor back into socket (non-blocking, as the worker left it); false when that
  // fails, and the descriptor is closed then.
  bool Restore(Socket& socket) && {
    boost::system::error_code ec;
    socket.assign(*protocol_, fd_, ec);
    if (ec) {
      Close();
      return false;
    }
    fd_ = -1;
    socket.non_blocking(true, ec);
    return true;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::optional<typename Socket::protocol_type> protocol_;
};

}  // namespace quenlow::httpserver
