// A reader/writer lock under which a waiting writer goes before readers that come after it.
//
// std::shared_mutex (glibc's default rwlock) lets new readers in while a writer waits, so
// readers that keep overlapping (searches walking an index one after another) can hold a writer
// off for as long as they keep coming. Here a writer that waits stops new readers until it has
// had its turn. The price: a thread that already reads must not take a second read lock while a
// writer may wait (that would wait for the writer, which waits for the first read lock).
//
// Meets the SharedLockable requirements (std::unique_lock, std::shared_lock, std::lock_guard).
//
// Thread-safety: safe for concurrent use, as any lock.
#pragma once

#include <pthread.h>

#include "platform/sync/thread_annotations.h"

namespace quenlow::sync {

class CAPABILITY("mutex") WriterFirstSharedMutex {
 public:
  WriterFirstSharedMutex();
  ~WriterFirstSharedMutex();
  WriterFirstSharedMutex(const WriterFirstSharedMutex&) = delete;
  WriterFirstSharedMutex& operator=(const WriterFirstSharedMutex&) = delete;

  void lock() ACQUIRE();
  bool try_lock() TRY_ACQUIRE(true);
  void unlock() RELEASE();

  void lock_shared() ACQUIRE_SHARED();
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true);
  void unlock_shared() RELEASE_SHARED();

 private:
  pthread_rwlock_t rw_;
};

}  // namespace quenlow::sync
