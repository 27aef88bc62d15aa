#include "backend/files/path_locks.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace quenlow::files {
namespace {

TEST(PathLocksTest, EntriesLiveWhileHeld) {
  PathLocks locks;
  {
    PathLocks::Held a = locks.Lock("/a");
    // Another path's lock is a different lock: taking it does not wait for /a.
    PathLocks::Held b = locks.Lock("/b");
    EXPECT_EQ(locks.size(), 2u);
    std::optional<PathLocks::Held> moved(std::move(a));
    EXPECT_EQ(locks.size(), 2u);
  }
  EXPECT_EQ(locks.size(), 0u);
  // A path used again after its entry went gets a fresh one.
  { PathLocks::Held again = locks.Lock("/a"); }
  EXPECT_EQ(locks.size(), 0u);
}

TEST(PathLocksTest, SamePathIsMutuallyExclusive) {
  PathLocks locks;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  long counter = 0;  // guarded by the lock of "/same"
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        PathLocks::Held held = locks.Lock("/same");
        counter = counter + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
}  // namespace quenlow::files
