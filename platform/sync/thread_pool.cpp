#include "platform/sync/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quenlow::sync {

ThreadPool::ThreadPool(unsigned threads, size_t max_queued) : max_queued_(max_queued) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
    // Fewer workers than asked for still run every task posted.
  }
}

ThreadPool::~ThreadPool() {
  std::deque<Task> dropped;
  {
    MutexLock lock(mu_);
    stop_ = true;
    dropWaiting(dropped);
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::dropWaiting(std::deque<Task>& dropped) {
  for (Lane* lane : ready_) {
    for (Task& task : lane->queue_) dropped.push_back(std::move(task));
    lane->queue_.clear();
    lane->scheduled_ = false;
  }
  ready_.clear();
  queued_ = 0;
}

ThreadPool::Task ThreadPool::takeNext(Lane*& lane) {
  lane = ready_.front();
  ready_.pop_front();
  Task task = std::move(lane->queue_.front());
  lane->queue_.pop_front();
  --queued_;
  ++lane->running_;
  if (lane->queue_.empty()) {
    lane->scheduled_ = false;
  } else {
    // To the back: every other waiting lane gets a task before this one gets its next.
    ready_.push_back(lane);
  }
  return task;
}

bool ThreadPool::ended(Lane* lane) { return --lane->running_ == 0; }

void ThreadPool::WorkerLoop() {
  MutexLock lock(mu_);
  for (;;) {
    work_cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return stop_ || !ready_.empty(); });
    if (stop_) return;
    Lane* lane = nullptr;
    Task task = takeNext(lane);
    lock.Unlock();
    task();
    task = nullptr;
    lock.Lock();
    if (ended(lane)) idle_cv_.notify_all();
  }
}

ThreadPool::Lane::Lane(ThreadPool& pool) : pool_(pool) {}

ThreadPool::Lane::~Lane() {
  std::deque<Task> dropped;
  MutexLock lock(pool_.mu_);
  dropped.swap(queue_);
  pool_.queued_ -= dropped.size();
  if (scheduled_) {
    pool_.ready_.erase(std::find(pool_.ready_.begin(), pool_.ready_.end(), this));
    scheduled_ = false;
  }
  // The dropped tasks go first, outside the pool's lock: what they hold is released without
  // waiting for the tasks that still run.
  lock.Unlock();
  dropped.clear();
  lock.Lock();
  pool_.idle_cv_.wait(lock.native(), [this]() REQUIRES(pool_.mu_) { return running_ == 0; });
}

bool ThreadPool::Lane::Post(Task task) {
  MutexLock lock(pool_.mu_);
  if (pool_.stop_ || pool_.workers_.empty() || pool_.queued_ >= pool_.max_queued_) {
    // The refused task is destroyed by the caller's side, outside the pool's lock.
    lock.Unlock();
    return false;
  }
  queue_.push_back(std::move(task));
  ++pool_.queued_;
  if (!scheduled_) {
    scheduled_ = true;
    pool_.ready_.push_back(this);
  }
  lock.Unlock();
  pool_.work_cv_.notify_one();
  return true;
}

}  // namespace quenlow::sync
