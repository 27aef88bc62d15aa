// A bounded, elastic set of threads for blocking work.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace quenlow::httpserver {

// A task for the pool: any callable taking nothing, kept by move only (so that it may own what it
// works on, a connection's descriptor for one).
class Task {
 public:
  Task() = default;
  template <class Fn, class = std::enable_if_t<!std::is_same_v<std::decay_t<Fn>, Task>>>
  Task(Fn fn) : fn_(std::make_unique<Holder<Fn>>(std::move(fn))) {}  // NOLINT: implicit on purpose
  void operator()() { fn_->Run(); }
  explicit operator bool() const { return fn_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Run() = 0;
  };
  template <class Fn>
  struct Holder final : Base {
    explicit Holder(Fn f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    Fn fn;
  };
  std::unique_ptr<Base> fn_;
};

// Runs submitted tasks on up to max_threads threads, in the order they were submitted. A thread
// is started when a task arrives and no thread is idle; an idle thread ends after idle_exit
// without work, so a quiet server holds few threads. Tasks beyond max_threads wait their turn.
//
// A task that is about to wait a long time for something outside (a slow client) parks its
// thread: up to max_parked parked threads do not count against max_threads, so other tasks go on
// being served while they wait. A thread that unparks counts again; the pool then runs more than
// max_threads tasks for a moment, and a thread over the count ends after its task.
//
// The threads are detached and share the pool's state, so destroying the pool never waits for a
// task that does not end: it asks idle threads to leave and returns; a running task finishes on
// its thread, which then ends. Tasks still queued at destruction are dropped (destroyed unrun).
//
// Thread-safety: Submit may be called from any thread.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads, size_t max_parked = 0,
                      std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Task task);

  // The number of threads alive now (running or idle).
  size_t threads() const;
  // Whether a task submitted now would start at once: none is waiting, and a thread is idle or
  // may be started.
  bool HasSpare() const;
  // A descriptor that polls readable while a task waits for a thread, or for good once
  // RecallAll was called: a task holding its thread only to wait for something else then gives
  // it up. -1 when none could be made.
  int RecallFd() const;
  // Makes RecallFd readable from now on (the server is stopping).
  void RecallAll();

  // Called by a task on its own thread: parks the thread (see above). False, with nothing
  // changed, when max_parked threads are parked already.
  bool Park();
  // Ends a successful Park.
  void Unpark();
  // The number of threads parked now.
  size_t parked() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);
  // Starts a thread when one was reserved for it (see State::ReserveThread).
  void StartThread();
  std::shared_ptr<State> state_;
};

}  // namespace quenlow::httpserver
