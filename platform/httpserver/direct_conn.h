// A worker's own I/O on a plain connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/httpserver/conn.h"
#include "platform/httpserver/core.h"
#include "platform/httpserver/idle_mark.h"
#include "platform/httpserver/request_input.h"

namespace quenlow::httpserver {

// The connection as the worker serving a plain (TCP or Unix) socket sees it: the worker reads
// the body and writes the reply on the socket's descriptor itself, blocking (poll, recv,
// sendmsg; see direct_io.h), while no I/O thread watches the socket. Each wait on the client is
// bounded by the exchange's transfer budget and parks the worker's thread when it lasts (see
// ClientWait). After a request the worker may wait here for the connection's next one
// (NextRequest), so that a client sending requests back to back is served without a hand-over
// between threads per request.
//
// The body may also be spliced (SpliceBody): from then on it is read raw, past the parser, and
// this class counts down its declared length itself, so that the body still ends where it
// does and what follows it (a next request) stays in the buffer.
//
// The I/O thread may shut the socket down meanwhile (the server stopping, the connection shed):
// every call here then fails or ends its wait.
//
// Thread-safety: used by the one worker that holds the connection's Lease.
class DirectConn final : public Conn {
 public:
  // fd is the released socket's descriptor; input and idle are the connection's.
  DirectConn(int fd, RequestInput& input, Core& core, IdleMark& idle)
      : fd_(fd), input_(input), core_(core), idle_(idle) {}

  Result<size_t> ReadBody(char* buf, size_t n, Deadline until) override;
  Result<size_t> SpliceBody(int pipe_fd, size_t max, Deadline until) override;
  Error Send(const std::vector<std::string_view>& pieces) override;
  bool Stopping() const override { return core_.stopping(); }

  // Takes the connection's next request into next (from remote_addr) when its whole header,
  // and its whole body if it has one, arrive within Options::worker_wait (a body of a declared
  // length that fits the buffer beside its header may still come in within that wait). The wait begins only
  // while the pool has a spare worker, counts as idle (a claim for shedding ends it), and ends
  // early when a request waits for a worker or the server stops. Anything else (nothing came,
  // half a header, a malformed one, a body still on its way, the client gone) is left untouched
  // in the buffer for the I/O thread, which reads, answers or closes as usual; false then.
  bool NextRequest(const std::string& remote_addr, RequestFrame& next);

 private:
  // Begins reading the body raw: false when its length is not declared (chunked).
  bool BeginRaw();
  // Reads up to n bytes of a raw body into buf, the buffer's first.
  Result<size_t> ReadRaw(char* buf, size_t n, SocketWait& wait);
  // Waits until deadline for bytes of the next request and appends them to the buffer; false
  // when none came.
  bool ReceiveNext(Deadline deadline);
  // Appends up to n bytes from the socket to the buffer (n > 0, and no more than it has room
  // for), waiting for some until deadline; false when none came.
  bool ReceiveMore(size_t n, Deadline deadline);

  const int fd_;
  RequestInput& input_;
  Core& core_;
  IdleMark& idle_;
  // Set while the current request's body is read raw: how much of it is still to come (from the
  // buffer, then the socket).
  std::optional<uint64_t> raw_left_;
};

}  // namespace quenlow::httpserver
