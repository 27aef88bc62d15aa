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
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"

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
    bool Post(Task task) EXCLUDES(pool_.mu_);

    ThreadPool& pool() const { return pool_; }

   private:
    friend class ThreadPool;
    ThreadPool& pool_;
    std::deque<Task> queue_ GUARDED_BY(pool_.mu_);
    size_t running_ GUARDED_BY(pool_.mu_) = 0;
    bool scheduled_ GUARDED_BY(pool_.mu_) = false;  // in pool_.ready_
  };

  // Posts on the pool's own lane.
  bool Post(Task task) { return own_lane_.Post(std::move(task)); }

 private:
  void WorkerLoop() EXCLUDES(mu_);

  // The steps that reach a lane's members through a Lane*. Those members are guarded by
  // lane->pool_.mu_, which is this pool's mu_, but the analysis cannot tell that the two
  // expressions name one lock, so these three are not analysed; the callers' REQUIRES is checked.
  //
  // Takes the next task of the first lane in ready_, counts it running, and moves the lane to
  // the back of ready_ (or out of it, when it has nothing more waiting).
  Task takeNext(Lane*& lane) REQUIRES(mu_) NO_THREAD_SAFETY_ANALYSIS;
  // A task of lane has ended; true when it was the lane's last one running.
  bool ended(Lane* lane) REQUIRES(mu_) NO_THREAD_SAFETY_ANALYSIS;
  // Empties ready_, moving every waiting task into dropped.
  void dropWaiting(std::deque<Task>& dropped) REQUIRES(mu_) NO_THREAD_SAFETY_ANALYSIS;

  const size_t max_queued_;
  sync::Mutex mu_;
  std::condition_variable work_cv_;
  // Signalled when a lane's last running task ends.
  std::condition_variable idle_cv_;
  // Lanes with waiting tasks, in the order they are served.
  std::deque<Lane*> ready_ GUARDED_BY(mu_);
  size_t queued_ GUARDED_BY(mu_) = 0;
  bool stop_ GUARDED_BY(mu_) = false;
  // Set by the constructor only.
  std::vector<std::thread> workers_;
  // Last: it ends first, while the pool is still whole.
  Lane own_lane_{*this};
};

}  // namespace quenlow::sync
