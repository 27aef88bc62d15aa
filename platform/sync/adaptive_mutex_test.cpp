/*
 * Checks that AdaptiveMutex keeps threads out of each other's way and that it works with the
 * standard lock guards and std::condition_variable_any.
 */
#include "platform/sync/adaptive_mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlow::sync {
namespace {

// Mutual exclusion under contention: unguarded increments would lose updates (and TSan would
// report the race).
TEST(AdaptiveMutexTest, ExcludesUnderContention) {
  AdaptiveMutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard lock(mu);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(AdaptiveMutexTest, TryLockAndConditionWaits) {
  AdaptiveMutex mu;
  ASSERT_TRUE(mu.try_lock());
  // Tried from a second thread and joined before the unlock, so the mutex is certain to be held
  // during the attempt.
  std::thread other([&] { EXPECT_FALSE(mu.try_lock()); });
  other.join();
  mu.unlock();

  std::condition_variable_any cv;
  bool ready = false;
  std::thread waker([&] {
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // The predicate covers a waker that ran first: ready is then already true and the wait returns
    // without needing the notification.
    cv.wait(lock, [&] { return ready; });
  }
  waker.join();
  EXPECT_TRUE(ready);
}

}  // namespace
}  // namespace quenlow::sync
