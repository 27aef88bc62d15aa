// A mutex for short critical sections that many threads enter: a thread that finds it held
// spins briefly before it sleeps, so a lock held for a few hundred nanoseconds costs no sleep
// and wake-up of the waiter (which costs more than the section itself).
//
// Meets the Lockable requirements (std::lock_guard, std::unique_lock, std::scoped_lock); waiting
// on a condition needs std::condition_variable_any.
//
// Thread-safety: safe for concurrent use, as any mutex.
#pragma once

#include <pthread.h>

#include "platform/sync/thread_annotations.h"

namespace quenlow::sync {

class CAPABILITY("mutex") AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() ACQUIRE();
  bool try_lock() TRY_ACQUIRE(true);
  void unlock() RELEASE();

 private:
  pthread_mutex_t mu_;
};

}  // namespace quenlow::sync
