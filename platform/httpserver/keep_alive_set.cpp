#include "platform/httpserver/keep_alive_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <boost/asio/post.hpp>
#include <climits>
#include <iterator>
#include <thread>
#include <utility>

namespace quenlow::httpserver {
namespace {

// The epoll data of the recall descriptor; connections have ids from 1 up.
constexpr uint64_t kRecallId = 0;

// The epoll_wait time-out for a wait until deadline: rounded up to whole milliseconds (rounded
// down, a wait of a little under one would spin).
int TimeoutMs(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

KeepAliveSet::KeepAliveSet(std::chrono::microseconds stay, int recall_fd, size_t max_waiters,
                           boost::asio::io_context& watch_io)
    : stay_(stay),
      max_waiters_(max_waiters > 0 ? max_waiters
                                   : std::max<size_t>(std::thread::hardware_concurrency(), 2)),
      epoll_fd_(stay.count() > 0 ? ::epoll_create1(EPOLL_CLOEXEC) : -1),
      watch_(watch_io) {
  if (epoll_fd_ >= 0 && recall_fd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kRecallId;
    (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, recall_fd, &ev);  // without it, no early end
  }
}

KeepAliveSet::~KeepAliveSet() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool KeepAliveSet::Add(int fd, bool registered, std::unique_ptr<KeptConnection>& kept) {
  if (epoll_fd_ < 0) return false;
  uint64_t id;
  bool arm;
  {
    sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
    if (closed_) return false;
    id = next_id_++;
    kept_.emplace(id, Entry{fd, Clock::now() + stay_, std::move(kept)});
    arm = !std::exchange(watching_, true);
  }
  // Kept before it is armed: the worker that gets its event finds it.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
    sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
    auto it = kept_.find(id);
    // Else its stay passed meanwhile and it left as any other.
    if (it != kept_.end()) {
      kept = std::move(it->second.kept);
      kept_.erase(it);
      return false;
    }
  }
  if (arm) boost::asio::post(watch_.get_executor(), [this] { ArmWatch(); });
  return true;
}

void KeepAliveSet::Forget(int fd) { (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

// Locked and unlocked by hand: the lock is given up around each wait and each resumed
// connection.
void KeepAliveSet::Serve() {
  if (epoll_fd_ < 0) return;
  mu_.lock();
  ++waiters_;
  for (;;) {
    if (!kept_.empty() && kept_.begin()->second.deadline <= Clock::now()) {
      Taken overdue = TakeOverdue(Clock::now());
      mu_.unlock();
      LeaveAll(std::move(overdue));
      mu_.lock();
      continue;
    }
    if (kept_.empty() || waiters_ > kept_.size() || waiters_ > max_waiters_) break;
    const Deadline next_overdue = kept_.begin()->second.deadline;
    mu_.unlock();
    epoll_event ev{};
    int n = ::epoll_wait(epoll_fd_, &ev, 1, TimeoutMs(next_overdue));
    mu_.lock();
    if (n <= 0) continue;  // a time-out (the overdue go at the top) or EINTR
    if (ev.data.u64 == kRecallId) break;
    auto it = kept_.find(ev.data.u64);
    // Gone already: its stay passed and another thread gave it back.
    if (it == kept_.end()) continue;
    Entry entry = std::move(it->second);
    kept_.erase(it);
    ++takes_;
    --waiters_;
    mu_.unlock();
    entry.kept->Resume(entry.deadline);
    entry.kept.reset();
    mu_.lock();
    ++waiters_;
  }
  --waiters_;
  Taken rest;
  // The last to go, called away: nobody would watch the rest but the watch.
  if (waiters_ == 0) rest = TakeAll();
  mu_.unlock();
  LeaveAll(std::move(rest));
}

void KeepAliveSet::Close() {
  Taken rest;
  {
    sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
    closed_ = true;
    rest = TakeAll();
  }
  LeaveAll(std::move(rest));
}

size_t KeepAliveSet::size() const {
  sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
  return kept_.size();
}

size_t KeepAliveSet::waiters() const {
  sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
  return waiters_;
}

KeepAliveSet::Taken KeepAliveSet::TakeOverdue(Deadline now) {
  Taken taken;
  while (!kept_.empty() && kept_.begin()->second.deadline <= now) {
    taken.push_back(std::move(kept_.begin()->second.kept));
    kept_.erase(kept_.begin());
  }
  return taken;
}

KeepAliveSet::Taken KeepAliveSet::TakeAll() {
  Taken taken;
  taken.reserve(kept_.size());
  for (auto& [id, entry] : kept_) taken.push_back(std::move(entry.kept));
  kept_.clear();
  return taken;
}

KeepAliveSet::Taken KeepAliveSet::TakeReady() {
  Taken taken;
  epoll_event events[64];
  for (;;) {
    int n = ::epoll_wait(epoll_fd_, events, 64, 0);
    if (n <= 0) return taken;
    for (int i = 0; i < n; ++i) {
      auto it = kept_.find(events[i].data.u64);
      if (it == kept_.end()) continue;  // the recall, or one gone already
      taken.push_back(std::move(it->second.kept));
      kept_.erase(it);
    }
    // Only the level-triggered recall can come again: no connection is left to report.
    if (n < 64) return taken;
  }
}

void KeepAliveSet::LeaveAll(Taken taken) {
  for (std::unique_ptr<KeptConnection>& kept : taken) kept->Leave();
}

void KeepAliveSet::ArmWatch() {
  watch_.expires_after(kStallCheck);
  watch_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Watch();
  });
}

void KeepAliveSet::Watch() {
  Taken leaving;
  bool again;
  {
    sync::WriterLock<sync::AdaptiveMutex> lock(mu_);
    // No worker waits and none took a connection since the last tick: the workers are all
    // held by their handlers. What is ready goes to the pool through the I/O threads instead.
    if (waiters_ == 0 && takes_ == takes_seen_) leaving = TakeReady();
    takes_seen_ = takes_;
    Taken overdue = TakeOverdue(Clock::now());
    std::move(overdue.begin(), overdue.end(), std::back_inserter(leaving));
    again = !kept_.empty();
    watching_ = again;
  }
  if (again) ArmWatch();
  LeaveAll(std::move(leaving));
}

}  // namespace quenlow::httpserver
