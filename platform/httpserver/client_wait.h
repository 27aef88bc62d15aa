// A worker's waits on its client.
#pragma once

#include <chrono>

#include "platform/httpserver/direct_io.h"
#include "platform/httpserver/transfer_budget.h"
#include "platform/httpserver/worker_pool.h"

namespace quenlow::httpserver {

// How long a worker waits for its client before it parks its thread (see WorkerPool): a client
// that keeps up never costs the pool's bookkeeping, one that does not gives its place up soon.
inline constexpr std::chrono::milliseconds kParkAfter{5};

// Parks the calling worker's thread for its lifetime, when the pool allows (ok()).
class ParkedThread {
 public:
  explicit ParkedThread(WorkerPool& pool) : pool_(pool), ok_(pool.Park()) {}
  ~ParkedThread() {
    if (ok_) pool_.Unpark();
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  bool ok() const { return ok_; }

 private:
  WorkerPool& pool_;
  const bool ok_;
};

// Waits on a worker's socket within the transfer budget of the exchange (and never past cap),
// parking the worker's thread once the wait lasts longer than kParkAfter. When the pool has as
// many threads parked as it allows, the wait gives up instead: then clients so slow that they
// would hold every worker lose their connections rather than stop the server.
class ClientWait final : public SocketWait {
 public:
  ClientWait(TransferBudget& budget, WorkerPool& pool, Deadline cap = Deadline::max())
      : budget_(budget), pool_(pool), cap_(cap) {}
  bool Wait(int fd, short events) override;
  void Moved(size_t bytes) override { budget_.Moved(bytes); }

 private:
  TransferBudget& budget_;
  WorkerPool& pool_;
  const Deadline cap_;
};

}  // namespace quenlow::httpserver
