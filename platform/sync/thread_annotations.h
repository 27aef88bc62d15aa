// Clang's thread-safety attributes, spelled as macros that expand to nothing on other compilers.
//
//   class Account {
//    public:
//     void Deposit(int n) EXCLUDES(mu_) { sync::MutexLock lock(mu_); balance_ += n; }
//    private:
//     void check() REQUIRES(mu_);
//     sync::Mutex mu_;
//     int balance_ GUARDED_BY(mu_) = 0;
//   };
//
// clang++ -Wthread-safety then reports a read or write of balance_ without mu_ held, a call of
// check() without it, and a Deposit() with it held. The capabilities are the annotated types of
// platform/sync/mutex.h (and AdaptiveMutex, WriterFirstSharedMutex); std::mutex itself carries no
// attributes in libstdc++, so state guarded by a bare std::mutex is not checked.
#pragma once

#if defined(__clang__)
#define QUENLOW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUENLOW_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are capabilities (locks) of the given kind, e.g. CAPABILITY("mutex").
#define CAPABILITY(x) QUENLOW_THREAD_ANNOTATION(capability(x))
// On a class: an RAII object that holds a capability for its lifetime.
#define SCOPED_CAPABILITY QUENLOW_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with the capability held (reads: shared is enough).
#define GUARDED_BY(x) QUENLOW_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is guarded (the pointer itself is not).
#define PT_GUARDED_BY(x) QUENLOW_THREAD_ANNOTATION(pt_guarded_by(x))

// On a mutex member: the lock order (this one before / after the others).
#define ACQUIRED_BEFORE(...) QUENLOW_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUENLOW_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the capability (exclusively / at least shared).
#define REQUIRES(...) QUENLOW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUENLOW_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the capability and returns holding it.
#define ACQUIRE(...) QUENLOW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUENLOW_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it gives the capability up (any kind, for scoped objects: RELEASE_GENERIC).
#define RELEASE(...) QUENLOW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUENLOW_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QUENLOW_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: takes the capability when it returns the given value (true for try_lock).
#define TRY_ACQUIRE(...) QUENLOW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  QUENLOW_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the capability (it takes it itself).
#define EXCLUDES(...) QUENLOW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: tells the analysis the capability is held here (checked at run time, or known).
#define ASSERT_CAPABILITY(x) QUENLOW_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) QUENLOW_THREAD_ANNOTATION(assert_shared_capability(x))
// On a function: it returns a reference to the capability given.
#define RETURN_CAPABILITY(x) QUENLOW_THREAD_ANNOTATION(lock_returned(x))
// On a function: not checked (a lock the analysis cannot follow); say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS QUENLOW_THREAD_ANNOTATION(no_thread_safety_analysis)
