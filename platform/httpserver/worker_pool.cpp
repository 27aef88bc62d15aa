#include "platform/httpserver/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/httpserver/pollable_flag.h"
#include "platform/log/log.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

struct WorkerPool::State {
  State(size_t max, size_t max_park, std::chrono::milliseconds idle)
      : max_threads(max), max_parked(max_park), idle_exit(idle) {}

  // The threads that count against max_threads.
  size_t counted() const REQUIRES(mu) { return threads - parked; }

  // Called with mu held: counts a new thread when queued tasks outnumber the idle threads (each
  // idle thread takes one queued task when it wakes; only tasks beyond them need a new thread,
  // so that a burst of requests gets a thread each) and one may be started. The caller then
  // starts it (StartThread) after letting go of mu.
  bool ReserveThread() REQUIRES(mu) {
    if (closed || tasks.size() <= idle || counted() >= max_threads) return false;
    ++threads;
    return true;
  }

  // Called with mu held after the queue, the thread counts or recall_all changed: the recall
  // flag is set while more tasks wait than idle threads will take and no thread may be started,
  // and for good once every waiting worker is recalled.
  void UpdateRecall() REQUIRES(mu) {
    if (recall_all || (tasks.size() > idle && counted() >= max_threads)) {
      recall.Set();
    } else {
      recall.Clear();
    }
    UpdateSpare();
  }

  // Called with mu held after the queue or the thread counts changed: what HasSpare reads
  // without mu (a worker asks before every wait for a next request).
  void UpdateSpare() REQUIRES(mu) {
    spare.store(tasks.empty() && (idle > 0 || counted() < max_threads), std::memory_order_relaxed);
  }

  const size_t max_threads;
  const size_t max_parked;
  const std::chrono::milliseconds idle_exit;
  sync::Mutex mu;
  std::condition_variable cv;
  std::deque<Task> tasks GUARDED_BY(mu);
  size_t threads GUARDED_BY(mu) = 0;
  size_t idle GUARDED_BY(mu) = 0;
  size_t parked GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;
  bool recall_all GUARDED_BY(mu) = false;
  // Set and cleared under mu (UpdateRecall); its descriptor is read without it.
  PollableFlag recall;
  std::atomic<bool> spare{true};
};

WorkerPool::WorkerPool(size_t max_threads, size_t max_parked, std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, max_parked, idle_exit)) {}

WorkerPool::~WorkerPool() {
  std::deque<Task> dropped;
  {
    sync::MutexLock lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->tasks);
  }
  state_->cv.notify_all();
  // The tasks are destroyed here, outside the lock: their captures may do anything.
}

void WorkerPool::Submit(Task task) {
  bool start = false;
  {
    sync::MutexLock lock(state_->mu);
    if (state_->closed) return;
    state_->tasks.push_back(std::move(task));
    start = state_->ReserveThread();
    state_->UpdateRecall();
  }
  state_->cv.notify_one();
  if (start) StartThread();
}

void WorkerPool::StartThread() {
  try {
    std::thread(&WorkerPool::Work, state_).detach();
  } catch (const std::system_error& e) {
    // The task stays queued for the threads that exist.
    log::Printf("httpserver: cannot start a worker thread: %s", e.what());
    sync::MutexLock lock(state_->mu);
    --state_->threads;
    state_->UpdateRecall();
  }
}

size_t WorkerPool::threads() const {
  sync::MutexLock lock(state_->mu);
  return state_->threads;
}

int WorkerPool::RecallFd() const { return state_->recall.fd(); }

bool WorkerPool::Park() {
  bool start;
  {
    sync::MutexLock lock(state_->mu);
    if (state_->parked >= state_->max_parked) return false;
    ++state_->parked;
    start = state_->ReserveThread();
    state_->UpdateRecall();
  }
  if (start) StartThread();
  return true;
}

void WorkerPool::Unpark() {
  sync::MutexLock lock(state_->mu);
  --state_->parked;
  state_->UpdateRecall();
}

size_t WorkerPool::parked() const {
  sync::MutexLock lock(state_->mu);
  return state_->parked;
}

void WorkerPool::RecallAll() {
  sync::MutexLock lock(state_->mu);
  state_->recall_all = true;
  state_->UpdateRecall();
}

bool WorkerPool::HasSpare() const { return state_->spare.load(std::memory_order_relaxed); }

void WorkerPool::Work(std::shared_ptr<State> state) {
  sync::MutexLock lock(state->mu);
  for (;;) {
    if (!state->tasks.empty()) {
      Task task = std::move(state->tasks.front());
      state->tasks.pop_front();
      state->UpdateRecall();
      lock.Unlock();
      task();
      task = Task();  // captures are released before the thread waits again
      lock.Lock();
      // A thread that parked and came back may leave the pool over its count: it ends.
      if (state->counted() > state->max_threads) break;
      continue;
    }
    if (state->closed) break;
    ++state->idle;
    state->UpdateSpare();
    bool woken = state->cv.wait_for(lock.native(), state->idle_exit, [&]() REQUIRES(state->mu) {
      return !state->tasks.empty() || state->closed;
    });
    --state->idle;
    state->UpdateSpare();
    if (!woken) break;
  }
  --state->threads;
  state->UpdateSpare();
}

}  // namespace quenlow::httpserver
