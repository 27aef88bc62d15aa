// The state one run of the harness shares between all its scenarios: options, the name filter,
// the output, the parallel slots and the tally. Internal to the harness.
//
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/main.h"
#include "platform/testing/name_filter.h"
#include "platform/testing/options.h"
#include "platform/sync/mutex.h"
#include "platform/testing/t.h"

namespace quenlow::testing::internal {

// Thrown by Fatalf on a scenario's own thread and caught by the harness on that thread only.
// Deliberately not a std::exception, so that scenario code catching those lets it pass.
struct Stop {};

class Runner {
 public:
  Runner(const Options& options, NameFilter filter, std::ostream& out);

  // Runs every selected scenario of suite, prints the report and gives the exit status.
  int RunAll(const Suite& suite);

  bool verbose() const { return options_.verbose; }
  const NameFilter& filter() const { return filter_; }

  // Writes text (whole lines) at once and flushes it.
  void Print(std::string_view text) EXCLUDES(out_mu_);

  // The parallel slots: a parallel scenario holds one while it runs. The main thread starts
  // holding one, which sequential scenarios inherit from their parent.
  void AcquireSlot() EXCLUDES(slots_mu_);
  void ReleaseSlot() EXCLUDES(slots_mu_);

  // Called once by every scenario when it has ended: tallies it and, with -v, prints it.
  void Ended(const T& t) EXCLUDES(tally_mu_);
  // A report made after its scenario ended.
  void Late(const std::string& name, const std::string& line) EXCLUDES(tally_mu_);

  // The "--- PASS"/"--- FAIL" block of an ended scenario.
  static std::string Block(const T& t);

 private:
  void collectFailures(const T& t, std::string& out) const;

  const Options options_;
  const NameFilter filter_;

  sync::Mutex out_mu_;
  std::ostream& out_ GUARDED_BY(out_mu_);

  sync::Mutex slots_mu_;
  std::condition_variable slots_cv_;
  int running_ GUARDED_BY(slots_mu_) = 1;

  sync::Mutex tally_mu_ ACQUIRED_BEFORE(out_mu_);
  size_t passed_ GUARDED_BY(tally_mu_) = 0;
  size_t failed_ GUARDED_BY(tally_mu_) = 0;
  std::vector<std::string> late_ GUARDED_BY(tally_mu_);
};

}  // namespace quenlow::testing::internal
