// Mutexes the thread-safety analysis can follow: thin annotated wrappers of std::mutex and
// std::shared_mutex, and scoped locks for them (see thread_annotations.h).
//
//   sync::Mutex mu_;
//   std::deque<Job> jobs_ GUARDED_BY(mu_);
//   std::condition_variable ready_;
//
//   void Push(Job j) EXCLUDES(mu_) {
//     { sync::MutexLock lock(mu_); jobs_.push_back(std::move(j)); }
//     ready_.notify_one();
//   }
//   Job Pop() EXCLUDES(mu_) {
//     sync::MutexLock lock(mu_);
//     ready_.wait(lock.native(), [&]() REQUIRES(mu_) { return !jobs_.empty(); });
//     ...
//   }
//
// A condition variable waits on lock.native(), the std::unique_lock inside the scoped lock: the
// wait gives the mutex up and takes it back before it returns, so to the analysis the lock is
// held throughout, which is what the code after the wait sees.
//
// Thread-safety: these are the locks themselves; a scoped lock belongs to the thread that made it.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "platform/sync/thread_annotations.h"

namespace quenlow::sync {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

  // The standard mutex, for a condition variable's unique_lock (through MutexLock::native).
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex from construction to destruction; Unlock/Lock give it up and take it back early.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // For std::condition_variable::wait.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Holds any capability exclusively, as MutexLock does a Mutex, for a condition_variable_any that
// waits on native(): for mutexes other than Mutex (an AdaptiveMutex...).
template <typename M>
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& mu) ACQUIRE(mu) : lock_(mu) {}
  ~UniqueLock() RELEASE() = default;
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // For std::condition_variable_any::wait.
  std::unique_lock<M>& native() { return lock_; }

 private:
  std::unique_lock<M> lock_;
};

// Holds any capability exclusively for its lifetime (a SharedMutex, an AdaptiveMutex...).
template <typename M>
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  M& mu_;
};

// Holds a shared capability (a SharedMutex, a WriterFirstSharedMutex) shared for its lifetime.
template <typename M>
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(M& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  M& mu_;
};

}  // namespace quenlow::sync
