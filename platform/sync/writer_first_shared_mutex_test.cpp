#include "platform/sync/writer_first_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace quenlow::sync {
namespace {

TEST(WriterFirstSharedMutexTest, ReadersShareWritersExclude) {
  WriterFirstSharedMutex mu;
  {
    std::shared_lock a(mu);
    std::shared_lock b(mu, std::try_to_lock);
    EXPECT_TRUE(b.owns_lock());
    EXPECT_FALSE(mu.try_lock());
  }
  std::unique_lock w(mu);
  EXPECT_FALSE(mu.try_lock_shared());
}

// While a reader holds the lock and a writer waits for it, a new reader is turned away; once
// the first reader leaves, the writer gets in before any later reader.
TEST(WriterFirstSharedMutexTest, AWaitingWriterStopsNewReaders) {
  WriterFirstSharedMutex mu;
  mu.lock_shared();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    std::unique_lock lock(mu);
    wrote = true;
  });
  // Wait (boundedly) until the writer is queued: new readers are refused from then on.
  bool refused = false;
  for (int i = 0; i < 10000 && !refused; ++i) {
    if (mu.try_lock_shared()) {
      mu.unlock_shared();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(wrote);
  mu.unlock_shared();
  writer.join();
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace quenlow::sync
