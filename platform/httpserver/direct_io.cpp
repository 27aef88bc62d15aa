#include "platform/httpserver/direct_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace quenlow::httpserver {
namespace {

// Waits for events on fd until the deadline; false when it passed first, or when one of the
// interrupts (-1 for none) became readable. Readiness includes errors and hang-ups: the next
// call on the descriptor reports them. The time left is rounded up to whole milliseconds:
// rounded down, a wait of a little over one millisecond (a worker's wait for the next request)
// would end after one, long before its deadline.
bool WaitFor(int fd, short events, Deadline deadline, std::initializer_list<int> interrupts = {}) {
  std::array<pollfd, 4> p{};
  p[0] = {fd, events, 0};
  size_t n = 1;
  for (int i : interrupts) {
    if (i >= 0 && n < p.size()) p[n++] = {i, POLLIN, 0};
  }
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
    int r = ::poll(p.data(), n, ms);
    if (r < 0 && errno != EINTR) return true;  // let the next call report it
    if (r <= 0) continue;
    for (size_t i = 1; i < n; ++i) {
      if (p[i].revents != 0) return false;
    }
    return true;
  }
}

// Whether the pipe's write end could take a byte now.
bool PipeHasRoom(int pipe_fd) {
  pollfd p{pipe_fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

}  // namespace

bool WaitUntil::Wait(int fd, short events) { return WaitFor(fd, events, deadline_); }

bool WaitForEvents(int fd, short events, Deadline deadline) {
  return WaitFor(fd, events, deadline);
}

bool WaitReadableUnless(int fd, std::initializer_list<int> interrupts, Deadline deadline) {
  return WaitFor(fd, POLLIN, deadline, interrupts);
}

Error SendAll(int fd, const std::vector<std::string_view>& pieces, SocketWait& wait) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces) {
    if (!p.empty()) iov.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = &iov[first];
    msg.msg_iovlen = std::min<size_t>(iov.size() - first, IOV_MAX);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait.Wait(fd, POLLOUT)) return Error::New("write reply: i/o timeout");
        continue;
      }
      return Error::Os(errno, "write reply");
    }
    auto left = static_cast<size_t>(n);
    wait.Moved(left);
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

Result<size_t> ReceiveSome(int fd, char* buf, size_t n, SocketWait& wait) {
  for (;;) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got >= 0) {
      wait.Moved(static_cast<size_t>(got));
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::Os(errno, "read request body");
    if (!wait.Wait(fd, POLLIN)) return Error::New("read request body: i/o timeout");
  }
}


Result<size_t> SpliceSome(int fd, int pipe_fd, size_t n, SocketWait& wait) {
  bool waited = false;
  for (;;) {
    ssize_t got = ::splice(fd, nullptr, pipe_fd, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got >= 0) {
      wait.Moved(static_cast<size_t>(got));
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::Os(errno, "read request body");
    // Nothing moved although the socket was readable: the pipe is the one that is not ready.
    if (waited && !PipeHasRoom(pipe_fd)) return Error::New("read request body: the pipe is full");
    if (!wait.Wait(fd, POLLIN)) return Error::New("read request body: i/o timeout");
    waited = true;
  }
}

Result<size_t> WriteToPipe(int pipe_fd, std::string_view data) {
  for (;;) {
    ssize_t n = ::write(pipe_fd, data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Error::Os(errno, "write request body to a pipe");
  }
}

}  // namespace quenlow::httpserver
