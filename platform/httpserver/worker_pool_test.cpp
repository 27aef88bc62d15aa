#include "platform/httpserver/worker_pool.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenlow::httpserver {
namespace {

// Counts arrivals; Wait blocks until a number of them (with a guard against hanging).
class Gate {
 public:
  void Arrive() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Every task of a burst gets a thread of its own: tasks that wait for each other all finish.
TEST(WorkerPoolTest, ABurstGetsAThreadPerTask) {
  constexpr int kTasks = 16;
  WorkerPool pool(kTasks);
  Gate arrived, done;
  for (int i = 0; i < kTasks; ++i) {
    pool.Submit([&] {
      arrived.Arrive();
      if (arrived.WaitFor(kTasks)) done.Arrive();
    });
  }
  ASSERT_TRUE(done.WaitFor(kTasks));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kTasks));
}

TEST(WorkerPoolTest, TasksBeyondTheLimitWaitTheirTurn) {
  WorkerPool pool(2);
  Gate started, release, finished;
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      started.Arrive();
      release.WaitFor(1);
      finished.Arrive();
    });
  }
  ASSERT_TRUE(started.WaitFor(2));
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_LE(started.count(), 2);
  release.Arrive();
  ASSERT_TRUE(finished.WaitFor(3));
  EXPECT_EQ(started.count(), 3);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// The recall descriptor is readable exactly while a task waits for a thread, and for good once
// every worker is recalled.
TEST(WorkerPoolTest, RecallFdTellsWhenATaskWaits) {
  WorkerPool pool(1);
  ASSERT_GE(pool.RecallFd(), 0);
  Gate started, release, finished;
  auto task = [&] {
    started.Arrive();
    release.WaitFor(1);
    finished.Arrive();
  };
  pool.Submit(task);
  ASSERT_TRUE(started.WaitFor(1));
  EXPECT_FALSE(Readable(pool.RecallFd())) << "one task, one thread";
  pool.Submit(task);
  EXPECT_TRUE(Readable(pool.RecallFd()));
  release.Arrive();
  ASSERT_TRUE(finished.WaitFor(2));
  EXPECT_FALSE(Readable(pool.RecallFd()));
  pool.RecallAll();
  EXPECT_TRUE(Readable(pool.RecallFd())) << "recalled for good";
  pool.Submit([] {});
  EXPECT_TRUE(Readable(pool.RecallFd()));
}

// A task that parks gives its place to the next one: with one thread allowed, a parked task that
// waits for a later one does not hold it up. Parking is refused beyond its own limit.
TEST(WorkerPoolTest, AParkedTaskLeavesRoomForOthers) {
  WorkerPool pool(1, 1);
  Gate parked, second_ran, finished;
  bool second_park = true;
  pool.Submit([&] {
    ASSERT_TRUE(pool.Park());
    parked.Arrive();
    second_ran.WaitFor(1);
    pool.Unpark();
    finished.Arrive();
  });
  ASSERT_TRUE(parked.WaitFor(1));
  EXPECT_EQ(pool.parked(), 1u);
  pool.Submit([&] {
    second_park = pool.Park();
    second_ran.Arrive();
    finished.Arrive();
  });
  ASSERT_TRUE(finished.WaitFor(2));
  EXPECT_FALSE(second_park) << "the one parking place is taken";
  EXPECT_EQ(pool.parked(), 0u);
  // The tasks have ended, but their threads return to the pool just after: wait for that.
  for (int i = 0; i < 20000 && !pool.HasSpare(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(pool.HasSpare());
}

}  // namespace
}  // namespace quenlow::httpserver
