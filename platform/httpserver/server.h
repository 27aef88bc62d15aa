// The network HTTP/1.1 server that runs a Handler for every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/httpserver/handler.h"
#include "platform/httpserver/options.h"

namespace quenlow::httpserver {

class Core;

// Listens on TCP (optionally with TLS) or on a Unix socket and serves HTTP/1.1 with keep-alive.
// Network I/O runs on a few I/O threads; each request's handler runs on a worker thread of its
// own (up to Options::max_workers at once) while the I/O threads go on serving other
// connections. Request bodies are streamed to the handler as it reads them, replies are
// streamed to the socket (see ReplyWriter); neither is ever held whole. A worker that finished
// a request briefly waits for the next one on the same connection (Options::worker_wait), so
// that busy keep-alive clients are served without a hand-over between threads per request.
//
// Malformed requests never reach the handler: a bad request line, header or escape in the path
// is answered 400, a header section over the limit 431, a transfer coding other than chunked
// 501, a protocol other than HTTP/1.x 505, and the connection closes. Silent or slow clients are
// cut off by the time-outs of Options, so they hold no worker for long.
//
// Thread-safety: Addr and Port may be called from any thread; Stop from any thread, once or
// more (later calls return at once). The handler is called from many threads at once.
class Server {
 public:
  // Binds, starts the I/O threads and begins accepting. Errors: the address does not resolve,
  // the port or socket path cannot be bound, the TLS files cannot be loaded.
  static Result<std::unique_ptr<Server>> Start(Options options, Handler handler);

  // Stops (Stop with the default deadline) unless stopped already.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Where the server listens: "127.0.0.1:8080", "[::1]:8080", or the Unix socket path.
  std::string Addr() const;
  // The bound TCP port (0 on a Unix socket).
  uint16_t Port() const { return port_; }
  // How many open connections wait for a request now, the ones the server would shed to make
  // room. A connection just answered counts once its worker or I/O thread waits on it again.
  size_t IdleConnections() const;

  // Stops accepting, closes idle connections, lets running requests finish until deadline, then
  // closes every connection (the reads and writes of handlers still running fail) and returns
  // once the I/O threads ended. A handler still running a moment after its connection closed is
  // left to finish on its own thread; it can no longer reach the network. Returns an error when
  // requests had to be cut off.
  Error Stop(std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  Server(std::shared_ptr<Core> core, std::string addr, uint16_t port);

  std::shared_ptr<Core> core_;
  const std::string addr_;
  const uint16_t port_;
};

}  // namespace quenlow::httpserver
