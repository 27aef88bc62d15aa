// A fixed set of worker threads shared by any number of task streams (lanes).
//
//   ThreadPool pool(4);                 // or 0: one worker per hardware thread
//   ThreadPool::Lane lane(pool);        // one per job, e.g. one per download
//   if (!lane.Post(task)) task_inline();
//
// Lanes that have tasks waiting are served in turn, one task at a time, so N busy lanes each get
// about 1/N of the workers whatever the number of tasks each one queues, and one lane alone gets
// them all. Within a lane tasks start in the order they were posted (several may run at once).
//
// A lane ends when it is destroyed: tasks of it that have not started are dropped (destroyed
// without running, outside every lock of the pool) and the destructor waits for those that run.
// The pool's own destructor drops what waits and joins the workers; every lane must be gone by
// then.
//
// Tasks must not throw, and must not wait for other tasks of the same pool.
//
// Thread-safety: Post may be called from any thread; a Lane is created and destroyed by one
// thread, and its Post may be called from several.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlow::sync {

class ThreadPool {
 public:
  using Task = std::function<void()>;

  // threads == 0 means one per hardware thread. At most max_queued tasks wait in all (Post
  // refuses more). Fewer workers start when the system refuses threads; with none, every Post
  // is refused.
  explicit ThreadPool(unsigned threads,
                      size_t max_queued = std::numeric_limits<size_t>::max());
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // How many workers run.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  class Lane {
   public:
    explicit Lane(ThreadPool& pool);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Queues task; false (and task dropped) when the pool has no worker, is full or is ending.
    bool Post(Task task);

    ThreadPool& pool() const { return pool_; }

   private:
    friend class ThreadPool;
    ThreadPool& pool_;
    // Guarded by pool_.mu_.
    std::deque<Task> queue_;
    size_t running_ = 0;
    bool scheduled_ = false;  // in pool_.ready_
  };

  // Posts on the pool's own lane.
  bool Post(Task task) { return own_lane_.Post(std::move(task)); }

 private:
  void WorkerLoop();

  const size_t max_queued_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  // Signalled when a lane's last running task ends.
  std::condition_variable idle_cv_;
  // Guarded by mu_. Lanes with waiting tasks, in the order they are served.
  std::deque<Lane*> ready_;
  size_t queued_ = 0;  // guarded by mu_
  bool stop_ = false;  // guarded by mu_
  std::vector<std::thread> workers_;
  // Last: it ends first, while the pool is still whole.
  Lane own_lane_{*this};
};

}  // namespace quenlow::sync
