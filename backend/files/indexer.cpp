/*
 * Runs and counts passes, on the caller's thread or on a scheduler thread that calls RunOnce and
 * then sleeps on wake_. Start and Stop join that thread while holding control_mu_, which the
 * schedule itself does not take.
 */
#include "backend/files/indexer.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/log/log.h"

namespace quenlow::files {

Indexer::Indexer(std::shared_ptr<Index> index, unsigned threads)
    : index_(std::move(index)), threads_(threads) {
  if (threads_ == 0) threads_ = std::max(1u, std::thread::hardware_concurrency());
}

Indexer::~Indexer() { Stop(); }

Result<IndexPass> Indexer::RunOnce() {
  sync::MutexLock pass_lock(pass_mu_);
  {
    // Held only to set the flag: index updates such as putDirectory lock mu themselves.
    sync::WriterLock lock(index_->mu);
    index_->inProgress = true;
  }
  Result<IndexPass> pass = syncTree(*index_, "/", threads_);
  {
    sync::WriterLock lock(index_->mu);
    index_->inProgress = false;
    if (pass.ok()) index_->LastIndexed = index_->Now();
  }
  {
    sync::MutexLock lock(mu_);
    ++passes_;
  }
  // The schedule and waitForPasses both sleep on wake_, so notify_one could wake the wrong one.
  wake_.notify_all();
  return pass;
}

Error Indexer::Start(std::chrono::milliseconds interval) {
  sync::MutexLock control(control_mu_);
  // Joins the old schedule before stop_ is cleared, or it could miss its stop and run on.
  stopLocked();
  {
    sync::MutexLock lock(mu_);
    stop_ = false;
  }
  try {
    scheduler_ = std::thread([this, interval] { schedule(interval); });
  } catch (const std::system_error& e) {
    return Error::New(std::string("indexer: cannot start the schedule: ") + e.what());
  }
  return {};
}

void Indexer::schedule(std::chrono::milliseconds interval) {
  for (;;) {
    Result<IndexPass> pass = RunOnce();
    if (!pass.ok()) log::Printf("indexing %s: %v", index_->Root, pass.error());
    sync::MutexLock lock(mu_);
    // The interval counts from the end of a pass: with 10 s, passes taking 3 s start 13 s apart. A
    // stop requested during the pass returns without waiting.
    if (wake_.wait_for(lock.native(), interval, [this]() REQUIRES(mu_) { return stop_; })) return;
  }
}

void Indexer::Stop() {
  sync::MutexLock control(control_mu_);
  stopLocked();
}

void Indexer::stopLocked() {
  {
    sync::MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (scheduler_.joinable()) scheduler_.join();
}

int64_t Indexer::passes() const {
  sync::MutexLock lock(mu_);
  return passes_;
}

void Indexer::waitForPasses(int64_t n) const {
  sync::MutexLock lock(mu_);
  wake_.wait(lock.native(), [&]() REQUIRES(mu_) { return passes_ >= n; });
}

}  // namespace quenlow::files
