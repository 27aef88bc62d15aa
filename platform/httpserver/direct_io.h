// Blocking reads and writes with a deadline on a non-blocking socket, for worker threads.
//
// While a request runs, its connection's I/O thread leaves the socket alone, so the worker
// serving it can read the body and write the reply itself: no hand-over to another thread per
// piece, which costs more than the copy. A socket shut down from another thread (the server
// stopping) wakes a waiting call, which then fails.
//
// Thread-safety: functions of a descriptor that one thread uses at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::httpserver {

using Deadline = std::chrono::steady_clock::time_point;

// Waits until fd has something to read (or is closed) or the deadline passed; false then.
bool WaitReadable(int fd, Deadline deadline);
// WaitReadable that also gives up (false) as soon as one of the interrupts is readable (-1
// entries are skipped; at most three are watched).
bool WaitReadableUnless(int fd, std::initializer_list<int> interrupts, Deadline deadline);

// Writes every byte of the pieces in order. Errors: the peer is gone (an OS error), or the
// deadline passed with bytes still unsent ("write reply: i/o timeout").
Error SendAll(int fd, const std::vector<std::string_view>& pieces, Deadline deadline);

// Reads what is there, up to n bytes, waiting for some until the deadline; 0 at the end of the
// stream. Errors: an OS error, or the deadline ("read request body: i/o timeout").
Result<size_t> ReceiveSome(int fd, char* buf, size_t n, Deadline deadline);

}  // namespace quenlow::httpserver
