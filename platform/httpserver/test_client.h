// Test helpers: a raw socket client, a small HTTP/1.1 reply reader written from RFC 9112 (so
// the server's framing is checked by code that shares nothing with it), and a command runner.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::httpserver::testing {

// One reply as read off the wire.
struct WireReply {
  int status = 0;
  std::string status_line;
  // Field names in lower case, values in order.
  std::multimap<std::string, std::string> fields;
  std::string body;
  bool chunked = false;
  // The reply ended the connection (no length, or EOF right after it).
  bool ended_by_close = false;

  bool Has(const std::string& name) const { return fields.count(name) > 0; }
  std::string Get(const std::string& name) const;
};

// A blocking TCP or Unix socket with a receive time-out (a guard against a test hanging, not a
// measurement).
class RawConn {
 public:
  // receive_buffer: the socket's receive buffer in bytes (a client that means to read slowly
  // keeps it small); 0 for the system's default.
  static RawConn Tcp(uint16_t port, int receive_buffer = 0);
  static RawConn Unix(const std::string& path);
  RawConn(RawConn&& other) noexcept;
  RawConn& operator=(RawConn&&) = delete;
  ~RawConn();

  bool ok() const { return fd_ >= 0; }
  // Sends all of data; false when the peer is gone.
  bool Send(std::string_view data);
  // Ends the sending direction (the server then sees the end of the stream).
  void ShutdownWrite();
  // Reads one reply; for a HEAD request pass head so no body is expected. Returns false (with
  // error set) on a malformed reply, a time-out or EOF before a whole reply.
  bool ReadReply(WireReply& reply, bool head = false);
  // Reads exactly n bytes.
  bool ReadExactly(size_t n, std::string& out);
  // Whether the server closed the connection: the next read gives EOF (or a reset).
  bool ReadsEof();
  const std::string& error() const { return error_; }
  int local_port() const;

 private:
  explicit RawConn(int fd) : fd_(fd) {}
  bool Fill();
  bool ReadLine(std::string& line);

  int fd_ = -1;
  std::string in_;
  std::string error_;
};

// Parses a whole reply held in text (the same reader, for bytes a test collected itself).
bool ParseReply(std::string_view text, WireReply& reply, std::string& error);

// Runs a shell command; returns its exit status and standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);

// A fresh temporary directory, removed with its contents when this goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The resident memory of this process in bytes.
uint64_t ResidentBytes();

}  // namespace quenlow::httpserver::testing
