// A worker waiting for an operation that its connection's I/O thread runs.
#pragma once

#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <cstddef>
#include <utility>

#include "platform/httpserver/worker_pool.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

// One socket operation at a time that a worker hands to the I/O thread and waits for: the
// worker calls Begin, gets the operation started on the I/O thread, and blocks in Wait until the
// I/O thread calls Complete once. A wait that lasts parks the worker's thread (see ClientWait);
// parked or not, it ends when the operation does (by its own deadline at the latest).
//
// Thread-safety: Begin and Wait on the waiting worker, Complete on the I/O thread.
class PostedOperation {
 public:
  struct Outcome {
    boost::system::error_code ec;
    size_t bytes = 0;
  };

  void Begin() EXCLUDES(mu_);
  void Complete(boost::system::error_code ec, size_t bytes) EXCLUDES(mu_);
  Outcome Wait(WorkerPool& pool) EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool done_ GUARDED_BY(mu_) = false;
  Outcome outcome_ GUARDED_BY(mu_);
};

}  // namespace quenlow::httpserver
