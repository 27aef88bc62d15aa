#include "platform/sync/adaptive_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace quenlow::sync {
namespace {

// A mutex that cannot be locked or unlocked is a broken invariant of the process (a destroyed
// or corrupted mutex): there is no error to hand back to anyone.
void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "AdaptiveMutex: %s failed (%d)\n", what, rc);
  std::abort();
}

}  // namespace

AdaptiveMutex::AdaptiveMutex() {
  // glibc's adaptive kind spins a bounded, self-tuning number of times before it sleeps.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  check(pthread_mutex_init(&mu_, &attr), "init");
  pthread_mutexattr_destroy(&attr);
}

AdaptiveMutex::~AdaptiveMutex() { pthread_mutex_destroy(&mu_); }

void AdaptiveMutex::lock() { check(pthread_mutex_lock(&mu_), "lock"); }

bool AdaptiveMutex::try_lock() { return pthread_mutex_trylock(&mu_) == 0; }

void AdaptiveMutex::unlock() { check(pthread_mutex_unlock(&mu_), "unlock"); }

}  // namespace quenlow::sync
