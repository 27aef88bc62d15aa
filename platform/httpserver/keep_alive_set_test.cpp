#include "platform/httpserver/keep_alive_set.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpserver/pollable_flag.h"

namespace quenlow::httpserver {
namespace {

constexpr std::chrono::seconds kLong(60);

// Most tests give the set an I/O context that never runs, so that its watch never ticks: what
// they check is what the workers serving the set do.

// What the kept connections were asked to do, in order, and on which thread.
class Log {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(what);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // Waits until n entries are there (false after a generous guard against hanging).
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entries_.size() >= n; });
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
  std::vector<std::thread::id> threads_;
};

// A connected socket pair: the set watches ours, the test writes to the peer.
struct Pair {
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int ours() const { return fds[0]; }
  void Speak() { (void)!::write(fds[1], "x", 1); }
  void Drain() {
    char buf[64];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
  }
  int fds[2] = {-1, -1};
};

// Logs what it is asked; on Resume, does what then says (nothing by default).
class FakeKept final : public KeptConnection {
 public:
  FakeKept(std::string name, Log& log, std::function<void()> then = nullptr)
      : name_(std::move(name)), log_(log), then_(std::move(then)) {}
  void Resume(Deadline) override {
    log_.Add("resume " + name_);
    if (then_) then_();
  }
  void Leave() override { log_.Add("leave " + name_); }

 private:
  std::string name_;
  Log& log_;
  std::function<void()> then_;
};

// The I/O context the set's watch runs on, run by a thread of its own.
class WatchThread {
 public:
  WatchThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~WatchThread() { Stop(); }
  // Stops the thread (before the set it serves goes).
  void Stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

bool Keep(KeepAliveSet& set, const Pair& pair, std::unique_ptr<KeptConnection> kept,
          bool registered = false) {
  return set.Add(pair.ours(), registered, kept);
}

// The worker serving the set resumes the connection that became ready, on its own thread,
// whichever was kept first; the ones still quiet are given back when the set closes.
TEST(KeepAliveSetTest, ResumesTheReadyConnectionOnTheServingThread) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  KeepAliveSet set(kLong, -1, 4, unrun);
  Log log;
  Pair a, b;
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log)));
  ASSERT_TRUE(Keep(set, b, std::make_unique<FakeKept>("b", log, [&] { set.Close(); })));
  b.Speak();
  set.Serve();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"resume b", "leave a"}));
  EXPECT_EQ(log.threads()[0], std::this_thread::get_id());
  EXPECT_EQ(set.size(), 0u);
}

// A connection kept again after it was resumed (its descriptor still registered) is watched
// again: its next bytes resume it once more.
TEST(KeepAliveSetTest, AConnectionKeptAgainIsResumedAgain) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  KeepAliveSet set(kLong, -1, 4, unrun);
  Log log;
  Pair a;
  std::function<void()> second = [&] {
    a.Drain();
    set.Close();
  };
  std::function<void()> first = [&] {
    a.Drain();
    ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log, second), true));
    a.Speak();
  };
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log, first)));
  a.Speak();
  set.Serve();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"resume a", "resume a"}));
}

// A connection that stays quiet for its whole stay is given back, and the worker, with nothing
// left to serve, returns.
TEST(KeepAliveSetTest, AQuietConnectionLeavesWhenItsStayIsOver) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  KeepAliveSet set(std::chrono::milliseconds(1), -1, 4, unrun);
  Log log;
  Pair a;
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log)));
  set.Serve();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"leave a"}));
}

// When the pool needs its workers (or the server stops), the last worker to leave gives every
// kept connection back, ready or not.
TEST(KeepAliveSetTest, TheRecallGivesEverythingBack) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  PollableFlag recall;
  ASSERT_GE(recall.fd(), 0);
  KeepAliveSet set(kLong, recall.fd(), 4, unrun);
  Log log;
  Pair a, b;
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log)));
  ASSERT_TRUE(Keep(set, b, std::make_unique<FakeKept>("b", log)));
  recall.Set();
  set.Serve();
  std::vector<std::string> got = log.entries();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"leave a", "leave b"}));
  EXPECT_EQ(set.size(), 0u);
}

// No worker serves the set (they are all in handlers): what becomes ready goes back to its
// I/O thread through the watch, long before its stay would end.
TEST(KeepAliveSetTest, TheWatchGivesBackWhatNoWorkerTakes) {
  WatchThread watch;
  KeepAliveSet set(kLong, -1, 4, watch.io());
  Log log;
  Pair a, b;
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log)));
  ASSERT_TRUE(Keep(set, b, std::make_unique<FakeKept>("b", log)));
  a.Speak();
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"leave a"}));
  EXPECT_EQ(set.size(), 1u) << "the quiet one stays";
  set.Close();
  watch.Stop();
}

// A closed set takes nothing, and leaves what it was offered with the caller.
TEST(KeepAliveSetTest, AClosedSetTakesNone) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  KeepAliveSet set(kLong, -1, 4, unrun);
  set.Close();
  Log log;
  Pair a;
  std::unique_ptr<KeptConnection> kept = std::make_unique<FakeKept>("a", log);
  EXPECT_FALSE(set.Add(a.ours(), false, kept));
  EXPECT_NE(kept, nullptr);
  KeepAliveSet off(std::chrono::microseconds(0), -1, 4, unrun);
  EXPECT_FALSE(off.Add(a.ours(), false, kept));
  EXPECT_NE(kept, nullptr);
  EXPECT_TRUE(log.entries().empty());
}

// At most max_waiters workers wait in the set: one more returns at once.
TEST(KeepAliveSetTest, WorkersBeyondTheLimitDoNotWait) {
  boost::asio::io_context unrun;  // no watch: only the workers serve
  KeepAliveSet set(kLong, -1, 1, unrun);
  Log log;
  Pair a, b;
  ASSERT_TRUE(Keep(set, a, std::make_unique<FakeKept>("a", log)));
  ASSERT_TRUE(Keep(set, b, std::make_unique<FakeKept>("b", log, [&] { set.Close(); })));
  std::thread first([&] { set.Serve(); });
  for (int i = 0; i < 2000 && set.waiters() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(set.waiters(), 1u);
  set.Serve();  // returns at once: one waits already
  EXPECT_TRUE(log.entries().empty());
  b.Speak();
  first.join();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"resume b", "leave a"}));
}

}  // namespace
}  // namespace quenlow::httpserver
