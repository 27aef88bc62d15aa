#include "platform/sync/writer_first_shared_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace quenlow::sync {
namespace {

// A lock that cannot be taken or released is a broken invariant of the process (a destroyed or
// corrupted lock, or a deadlock the library saw): there is no error to hand back to anyone.
void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "WriterFirstSharedMutex: %s failed (%d)\n", what, rc);
  std::abort();
}

}  // namespace

WriterFirstSharedMutex::WriterFirstSharedMutex() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  check(pthread_rwlock_init(&rw_, &attr), "init");
  pthread_rwlockattr_destroy(&attr);
}

WriterFirstSharedMutex::~WriterFirstSharedMutex() { pthread_rwlock_destroy(&rw_); }

void WriterFirstSharedMutex::lock() { check(pthread_rwlock_wrlock(&rw_), "lock"); }
bool WriterFirstSharedMutex::try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
void WriterFirstSharedMutex::unlock() { check(pthread_rwlock_unlock(&rw_), "unlock"); }

void WriterFirstSharedMutex::lock_shared() { check(pthread_rwlock_rdlock(&rw_), "lock_shared"); }
bool WriterFirstSharedMutex::try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
void WriterFirstSharedMutex::unlock_shared() { check(pthread_rwlock_unlock(&rw_), "unlock_shared"); }

}  // namespace quenlow::sync
