// The access log: one line per request, for people running the server.
//
//   203.0.113.9 - carol [21/Dec/2026:16:20:00 +0000] "GET /api/raw/a.txt?auth=REDACTED" 200 12 3ms
//
// Client (ClientAddress), user (the name in a valid session token, "-" without one), time,
// method and path with the query, status, body bytes sent, and how long the request took. The
// values of the "auth" and "token" query parameters are written as REDACTED, and control
// characters, quotes and backslashes of the request as \xNN escapes, so that no secret and no
// forged line reaches the log.
//
// Thread-safety: Write and Reopen may be called from any thread at once. Writes to a regular file
// take no lock: each line is one write(2), which the kernel performs whole against every other
// writer of the file (the inode's lock for an appending descriptor, the position lock for a shared
// one). Other descriptors (a pipe, a socket, a terminal as standard error), which may split a
// long write, get the lines one at a time under a mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/http/token_cache.h"
#include "backend/storage/storage.h"
#include "platform/error/error.h"
#include "platform/httpserver/handler.h"
#include "platform/sync/mutex.h"
#include "platform/web/request.h"
#include "server/client_address.h"

namespace quenlow::server {

class AccessLog {
 public:
  // target: a file path (opened for appending, made with mode 0640 when missing) or "-" for
  // standard error. Fails when the file cannot be opened.
  static Result<std::unique_ptr<AccessLog>> Open(const std::string& target);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Opens the file again under its name, after a log rotation moved it away; standard error
  // stays as it is. The new file takes the old one's place under the same descriptor (dup2), so
  // a write under way ends in the old file and the next one goes to the new. The old file is
  // kept when the new one cannot be opened.
  Error Reopen();
  // Appends one line (a line feed is added).
  void Write(std::string_view line) EXCLUDES(write_mu_);

 private:
  AccessLog(std::string path, int fd);

  const std::string path_;  // empty for standard error
  const int fd_;
  // Whether fd_ now refers to a regular file, whose writes are never split.
  std::atomic<bool> whole_writes_;
  // Serialises the writes to any other kind of descriptor.
  sync::Mutex write_mu_;
};

// The request target as the log writes it: the raw path and query, auth and token values
// redacted, unsafe bytes escaped.
std::string LoggedTarget(const web::Request& r);

// The time as the log writes it, "21/Dec/2026:16:20:00 +0000" (UTC, English month names),
// computed without the C library's time conversions, which take a process-wide lock.
std::string FormatLogTime(std::chrono::system_clock::time_point t);

// What one line says about a finished request.
struct AccessEntry {
  std::string client;
  std::string user;  // "-" for none
  std::chrono::system_clock::time_point time;
  std::string method;
  std::string target;  // LoggedTarget
  int status = 0;
  uint64_t bytes = 0;
  std::chrono::microseconds duration{0};
};
std::string FormatAccessLine(const AccessEntry& e);

// Wraps inner so that every request it serves is written to log. The user is read from the
// request's session token, verified under the signing key of store's settings.
httpserver::Handler WithAccessLog(httpserver::Handler inner, AccessLog* log,
                                  const TrustedProxies* proxies, storage::Storage* store);

}  // namespace quenlow::server
