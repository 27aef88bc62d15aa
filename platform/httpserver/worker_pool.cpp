#include "platform/httpserver/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/httpserver/pollable_flag.h"
#include "platform/log/log.h"

namespace quenlow::httpserver {

struct WorkerPool::State {
  State(size_t max, std::chrono::milliseconds idle) : max_threads(max), idle_exit(idle) {}

  // Called with mu held after the queue, the thread count or recall_all changed: the recall
  // flag is set while more tasks wait than idle threads will take and no thread may be started,
  // and for good once every waiting worker is recalled.
  void UpdateRecall() {
    if (recall_all || (tasks.size() > idle && threads >= max_threads)) {
      recall.Set();
    } else {
      recall.Clear();
    }
  }

  const size_t max_threads;
  const std::chrono::milliseconds idle_exit;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  size_t threads = 0;
  size_t idle = 0;
  bool closed = false;
  bool recall_all = false;
  PollableFlag recall;
};

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, idle_exit)) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->tasks);
  }
  state_->cv.notify_all();
  // The tasks are destroyed here, outside the lock: their captures may do anything.
}

void WorkerPool::Submit(std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->closed) return;
    state_->tasks.push_back(std::move(task));
    // Every idle thread takes one queued task when it wakes; only tasks beyond them need a new
    // thread, so that a burst of requests gets a thread each.
    if (state_->tasks.size() > state_->idle && state_->threads < state_->max_threads) {
      ++state_->threads;
      start = true;
    }
    state_->UpdateRecall();
  }
  state_->cv.notify_one();
  if (!start) return;
  try {
    std::thread(&WorkerPool::Work, state_).detach();
  } catch (const std::system_error& e) {
    // The task stays queued for the threads that exist.
    log::Printf("httpserver: cannot start a worker thread: %s", e.what());
    std::lock_guard<std::mutex> lock(state_->mu);
    --state_->threads;
    state_->UpdateRecall();
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->threads;
}

int WorkerPool::RecallFd() const { return state_->recall.fd(); }

void WorkerPool::RecallAll() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->recall_all = true;
  state_->UpdateRecall();
}

bool WorkerPool::HasSpare() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->tasks.empty() && (state_->idle > 0 || state_->threads < state_->max_threads);
}

void WorkerPool::Work(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> lock(state->mu);
  for (;;) {
    if (!state->tasks.empty()) {
      std::function<void()> task = std::move(state->tasks.front());
      state->tasks.pop_front();
      state->UpdateRecall();
      lock.unlock();
      task();
      task = nullptr;  // captures are released before the thread waits again
      lock.lock();
      continue;
    }
    if (state->closed) break;
    ++state->idle;
    bool woken = state->cv.wait_for(lock, state->idle_exit,
                                    [&] { return !state->tasks.empty() || state->closed; });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
}

}  // namespace quenlow::httpserver
