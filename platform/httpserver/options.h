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
};

}  // namespace quenlow::httpserver
