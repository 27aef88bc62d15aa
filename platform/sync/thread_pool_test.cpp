#include "platform/sync/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenlow::sync {
namespace {

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void waitForWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// With one worker held at a gate, two lanes queue their tasks; once it opens, the worker serves
// the lanes in turn, whatever each one queued.
TEST(ThreadPoolTest, LanesAreServedInTurn) {
  ThreadPool pool(1);
  Gate gate;
  std::mutex mu;
  std::string order;
  std::atomic<int> done{0};
  auto note = [&](char c) {
    return [&, c] {
      {
        std::lock_guard lock(mu);
        order.push_back(c);
      }
      done.fetch_add(1);
    };
  };
  ThreadPool::Lane a(pool);
  ThreadPool::Lane b(pool);
  ASSERT_TRUE(a.Post([&] { gate.wait(); }));
  gate.waitForWaiters(1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.Post(note('a')));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(b.Post(note('b')));
  gate.open();
  while (done.load() < 6) std::this_thread::yield();
  EXPECT_EQ(order, "ababaa");
}

// Ending a lane drops what has not started (destroying it) and waits for what runs.
TEST(ThreadPoolTest, EndingALaneDropsWaitingTasks) {
  ThreadPool pool(1);
  Gate gate;
  std::atomic<bool> ran_first{false};
  std::atomic<int> ran_later{0};
  auto token = std::make_shared<int>(0);
  std::optional<ThreadPool::Lane> lane(pool);
  ASSERT_TRUE(lane->Post([&] {
    gate.wait();
    ran_first.store(true);
  }));
  gate.waitForWaiters(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(lane->Post([&ran_later, token] { ran_later.fetch_add(1); }));
  }
  EXPECT_EQ(token.use_count(), 4);
  // The gate opens once the waiting tasks are gone, so none of them can have run.
  std::thread opener([&] {
    while (token.use_count() != 1) std::this_thread::yield();
    gate.open();
  });
  lane.reset();
  opener.join();
  EXPECT_TRUE(ran_first.load());
  EXPECT_EQ(ran_later.load(), 0);
  EXPECT_EQ(token.use_count(), 1);
  // The pool goes on serving other lanes.
  std::atomic<bool> later{false};
  ThreadPool::Lane other(pool);
  ASSERT_TRUE(other.Post([&] { later.store(true); }));
  while (!later.load()) std::this_thread::yield();
}

// A full queue refuses, and the refused task is destroyed.
TEST(ThreadPoolTest, BoundedQueueRefuses) {
  ThreadPool pool(1, 2);
  Gate gate;
  ASSERT_TRUE(pool.Post([&] { gate.wait(); }));
  gate.waitForWaiters(1);
  auto token = std::make_shared<int>(0);
  EXPECT_TRUE(pool.Post([token] {}));
  EXPECT_TRUE(pool.Post([token] {}));
  EXPECT_FALSE(pool.Post([token] {}));
  EXPECT_EQ(token.use_count(), 3);
  gate.open();
}

// Many lanes on several workers: every task posted runs exactly once.
TEST(ThreadPoolTest, EveryTaskRunsOnce) {
  ThreadPool pool(4);
  EXPECT_EQ(pool.threads(), 4u);
  std::atomic<int> count{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 6; ++t) {
    posters.emplace_back([&] {
      ThreadPool::Lane lane(pool);
      std::atomic<int> mine{0};
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(lane.Post([&] {
          mine.fetch_add(1);
          count.fetch_add(1);
        }));
      }
      while (mine.load() < 500) std::this_thread::yield();
    });
  }
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(count.load(), 6 * 500);
}

}  // namespace
}  // namespace quenlow::sync
