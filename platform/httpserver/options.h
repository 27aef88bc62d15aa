// How a server listens and what it tolerates from clients.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlow::httpserver {

struct Options {
  // The TCP address to listen on: an IP address or a host name; empty means every IPv4
  // interface.
  std::string address = "127.0.0.1";
  // The TCP port; 0 picks a free one (Server::Port tells which).
  uint16_t port = 8080;
  // When set, listen on this Unix socket path instead of TCP. The path must not exist; it is
  // removed when the server stops.
  std::string socket_path;
  // When both are set, speak HTTPS: a PEM certificate chain and its PEM private key.
  std::string tls_cert_file;
  std::string tls_key_file;

  // Threads doing network I/O; 0 picks one per processor, at most 8.
  size_t io_threads = 0;
  // Requests served at the same time; more wait for a free worker.
  size_t max_workers = 256;
  // The largest request line and header section accepted; larger ones get 431.
  size_t header_limit = 64 * 1024;
  // How long a connection may stay silent between requests.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // How long the worker that served a request waits on its connection for the next request
  // before handing the connection back to the I/O threads. A client that sends its requests
  // back to back is then served without a hand-over between threads per request. The wait
  // begins only while a worker is spare and ends early when a request is left waiting for a
  // worker, or when the server stops. 0 turns this off.
  std::chrono::microseconds worker_wait = std::chrono::milliseconds(20);
  // How long a client may take to send a whole request header (and the TLS handshake) once
  // it started.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
  // How long one read of a request body may wait for data, and one write of a reply for the
  // client to take it.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // The least rate, in bytes per second, at which a client must send a request body and take a
  // reply, counted over the whole transfer (see TransferBudget) once transfer_grace of waiting
  // on it has passed; a slower client is cut off. 0 turns the least rate off.
  uint64_t min_transfer_rate = 1024;
  std::chrono::milliseconds transfer_grace = std::chrono::seconds(20);
  // The largest request body accepted; a larger one is answered 413 (a declared length before
  // the handler runs, a chunked body when its reader passes the limit). 0: no limit.
  uint64_t max_body_size = 0;

  // Connections open at once. A newcomer over the limit takes the place of the connection that
  // has been idle longest, or is refused with 503 when none is idle. 0 picks three quarters of
  // the open-file limit (which the server raises to its hard limit when it starts).
  size_t max_connections = 0;
  // Connections open at once from one IP address (TCP only); more are refused with 503. Behind a
  // reverse proxy every connection comes from the proxy: raise it or turn it off there. 0: no
  // limit.
  size_t max_connections_per_address = 1024;
  // Workers that may wait on slow clients at once besides the max_workers serving requests; a
  // worker whose client keeps it waiting gives its place to another request. Beyond this many,
  // the slow client's connection is cut instead.
  size_t max_waiting_workers = 4096;
};

}  // namespace quenlow::httpserver
