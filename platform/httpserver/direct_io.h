// Blocking reads and writes on a non-blocking socket, for worker threads.
//
// While a request runs, its connection's I/O thread leaves the socket alone, so the worker
// serving it can read the body and write the reply itself: no hand-over to another thread per
// piece, which costs more than the copy. A socket shut down from another thread (the server
// stopping) wakes a waiting call, which then fails.
//
// Thread-safety: functions of a descriptor that one thread uses at a time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/httpserver/transfer_budget.h"

namespace quenlow::httpserver {

// What a blocking call does when its socket is not ready: how long it waits, and what it does
// meanwhile.
class SocketWait {
 public:
  virtual ~SocketWait() = default;
  // Waits until fd has one of events (poll(2) flags) or is closed; false when the wait gave up.
  virtual bool Wait(int fd, short events) = 0;
  // Told how many bytes a call moved.
  virtual void Moved(size_t /*bytes*/) {}
};

// Waits until a fixed deadline.
class WaitUntil final : public SocketWait {
 public:
  explicit WaitUntil(Deadline deadline) : deadline_(deadline) {}
  bool Wait(int fd, short events) override;

 private:
  Deadline deadline_;
};

// Waits until fd has one of events (or is closed) or the deadline passed; false then.
bool WaitForEvents(int fd, short events, Deadline deadline);
// Waits until fd is readable; gives up (false) at the deadline or as soon as one of the
// interrupts is readable (-1 entries are skipped; at most three are watched).
bool WaitReadableUnless(int fd, std::initializer_list<int> interrupts, Deadline deadline);

// Writes every byte of the pieces in order. Errors: the peer is gone (an OS error), or the wait
// gave up with bytes still unsent ("write reply: i/o timeout").
Error SendAll(int fd, const std::vector<std::string_view>& pieces, SocketWait& wait);

// Reads what is there, up to n bytes, waiting for some; 0 at the end of the stream. Errors: an
// OS error, or the wait gave up ("read request body: i/o timeout").
Result<size_t> ReceiveSome(int fd, char* buf, size_t n, SocketWait& wait);

// Moves what is there, up to n bytes, from the socket fd into pipe_fd with splice(2), waiting for
// some; 0 at the end of the stream. The pipe must have room: a full one is an error ("read
// request body: the pipe is full"), not a wait. Other errors as ReceiveSome's.
Result<size_t> SpliceSome(int fd, int pipe_fd, size_t n, SocketWait& wait);

// Writes up to data.size() bytes into pipe_fd (what fits) and returns how many.
Result<size_t> WriteToPipe(int pipe_fd, std::string_view data);

}  // namespace quenlow::httpserver
