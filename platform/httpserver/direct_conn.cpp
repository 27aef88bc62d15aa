#include "platform/httpserver/direct_conn.h"

#include <algorithm>
#include <boost/beast/core/read_size.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/httpserver/client_wait.h"
#include "platform/httpserver/direct_io.h"

namespace quenlow::httpserver {
namespace {

// The largest socket read of a body for a reader that asks for that much: a big upload gets
// bigger reads, fewer of them.
constexpr size_t kMaxBodyRead = 1 << 20;

Error EndedEarly() { return Error::New("read request body: the stream ended before the body"); }

}  // namespace

Result<size_t> DirectConn::ReadBody(char* buf, size_t n, Deadline until) {
  if (auto early = input_.prebody.Take(buf, n)) return std::move(*early);
  ClientWait wait(input_.body_budget, core_.pool(), until);
  if (raw_left_) return ReadRaw(buf, n, wait);
  // The buffer shrinks back once the connection is idle. A body sent after "100 Continue" finds
  // the idle connection's small buffer, whose size would otherwise be every read's.
  const size_t read_size = std::clamp(n, kBodyBuffer, kMaxBodyRead);
  if (input_.buffer.capacity() < read_size) input_.buffer.reserve(read_size);
  return ReadBodyFrom(fd_, input_.buffer, *input_.parser, buf, n, read_size, wait);
}

Result<size_t> DirectConn::SpliceBody(int pipe_fd, size_t max, Deadline until) {
  if (!raw_left_ && !BeginRaw()) return web::ErrSpliceNotOffered;
  if (max == 0) return size_t{0};
  // What was read ahead goes first, copied: the I/O thread's bytes, then the buffer's.
  if (std::string_view ahead = input_.prebody.Pending(); !ahead.empty()) {
    Result<size_t> put = WriteToPipe(pipe_fd, ahead.substr(0, max));
    if (put.ok()) input_.prebody.Skip(*put);
    return put;
  }
  if (Error failed = input_.prebody.Failure(); !failed.ok()) return failed;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(max, *raw_left_));
  if (n == 0) return size_t{0};
  Result<size_t> moved = size_t{0};
  if (input_.buffer.size() > 0) {
    size_t take = std::min(n, input_.buffer.size());
    moved = WriteToPipe(pipe_fd, {static_cast<const char*>(input_.buffer.data().data()), take});
    if (moved.ok()) input_.buffer.consume(*moved);
  } else {
    ClientWait wait(input_.body_budget, core_.pool(), until);
    moved = SpliceSome(fd_, pipe_fd, n, wait);
    if (moved.ok() && *moved == 0) return EndedEarly();
  }
  if (moved.ok()) *raw_left_ -= *moved;
  return moved;
}

bool DirectConn::BeginRaw() {
  const RequestParser& parser = *input_.parser;
  if (parser.chunked()) return false;
  if (parser.is_done()) {
    raw_left_ = 0;
  } else if (auto left = parser.content_length_remaining()) {
    raw_left_ = *left;
  } else {
    return false;
  }
  return true;
}

Result<size_t> DirectConn::ReadRaw(char* buf, size_t n, SocketWait& wait) {
  n = static_cast<size_t>(std::min<uint64_t>(n, *raw_left_));
  if (n == 0) return size_t{0};
  size_t got;
  if (input_.buffer.size() > 0) {
    got = std::min(n, input_.buffer.size());
    std::memcpy(buf, input_.buffer.data().data(), got);
    input_.buffer.consume(got);
  } else {
    Result<size_t> received = ReceiveSome(fd_, buf, n, wait);
    if (!received.ok()) return received;
    if (*received == 0) return EndedEarly();
    got = *received;
  }
  *raw_left_ -= got;
  return got;
}

Error DirectConn::Send(const std::vector<std::string_view>& pieces) {
  ClientWait wait(input_.reply_budget, core_.pool());
  return SendAll(fd_, pieces, wait);
}

bool DirectConn::ReceiveNext(Deadline deadline) {
  if (!core_.pool().HasSpare()) return false;
  // Idle meanwhile, for the server shedding idle connections: then the socket is shut down, and
  // the claim tells this worker not to serve what arrived.
  idle_.Begin(input_.idle_from);
  // A request queued for want of a worker ends the wait at once (this worker is more use
  // serving it than waiting on a quiet connection), and so does the server stopping.
  bool readable = WaitReadableUnless(fd_, {core_.pool().RecallFd()}, deadline);
  if (!idle_.End() || !readable) return false;
  return ReceiveMore(boost::beast::read_size(input_.buffer, kIdleRead), deadline);
}

bool DirectConn::ReceiveMore(size_t n, Deadline deadline) {
  auto space = input_.buffer.prepare(n);
  WaitUntil wait(deadline);
  Result<size_t> got = ReceiveSome(fd_, static_cast<char*>(space.data()), space.size(), wait);
  if (!got.ok() || *got == 0) return false;
  input_.buffer.commit(*got);
  return true;
}

bool DirectConn::NextRequest(const std::string& remote_addr, RequestFrame& next) {
  raw_left_.reset();
  if (core_.stopping() || core_.options().worker_wait.count() <= 0) return false;
  const Deadline deadline = Clock::now() + core_.options().worker_wait;
  if (input_.buffer.size() == 0 && !ReceiveNext(deadline)) return false;
  input_.NewParser(core_.options());
  size_t used = ParseWholeHeader(input_.buffer, *input_.parser);
  if (used == 0 || input_.Frame(remote_addr, next)) return false;
  if (next.has_body) {
    // A chunked body, or one not wholly here yet, is read by the I/O thread first, like any
    // other: a slow one must not hold the worker. Only a small one of a declared length (it fits
    // the buffer beside its header) that is still on its way is awaited here, within the same
    // wait: a small upload then stays on this worker.
    if (next.request.content_length < 0) return false;
    const uint64_t whole = used + static_cast<uint64_t>(next.request.content_length);
    if (input_.buffer.size() < whole) {
      // A client that waits for "100 Continue" sends nothing more before it gets one.
      if (next.expect_continue || whole > input_.buffer.max_size()) return false;
      while (input_.buffer.size() < whole) {
        if (!WaitReadableUnless(fd_, {core_.pool().RecallFd()}, deadline) ||
            !ReceiveMore(static_cast<size_t>(whole) - input_.buffer.size(), deadline)) {
          return false;
        }
      }
    }
  }
  input_.buffer.consume(used);
  if (next.has_body) input_.buffer.reserve(kBodyBuffer);
  input_.ResetBudgets();
  return true;
}

}  // namespace quenlow::httpserver
