/*
 * Holds what all scenarios of one run share and turns their results into the report. RunAll makes
 * a root T, runs the table through it and lets finish wait for the parallel scenarios; each
 * scenario's thread calls Ended, which tallies under tally_mu_. A T's mu_ is taken while tally_mu_
 * is held, so Ended and Late must be called without it.
 */
#include "platform/testing/runner.h"

#include <fmt/core.h>

namespace quenlow::testing::internal {
namespace {

// The first line is indented by four spaces and continuation lines by eight, so they cannot be
// taken for a new message.
std::string indented(std::string_view text) {
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "        ";
  }
  out += '\n';
  return out;
}

}  // namespace

Runner::Runner(const Options& options, NameFilter filter, std::ostream& out)
    : options_(options), filter_(std::move(filter)), out_(out) {}

void Runner::Print(std::string_view text) {
  sync::MutexLock lock(out_mu_);
  out_ << text;
  out_.flush();
}

void Runner::AcquireSlot() {
  sync::MutexLock lock(slots_mu_);
  // With a limit of 4 the wait ends once running_ is 3 or less, and the increment under the same
  // lock keeps two waiters from taking one slot.
  slots_cv_.wait(lock.native(), [this]() REQUIRES(slots_mu_) { return running_ < options_.parallel; });
  ++running_;
}

void Runner::ReleaseSlot() {
  {
    sync::MutexLock lock(slots_mu_);
    --running_;
  }
  slots_cv_.notify_all();
}

std::string Runner::Block(const T& t) {
  sync::MutexLock lock(t.mu_);
  double seconds = std::chrono::duration<double>(t.elapsed_).count();
  std::string out =
      fmt::format("--- {}: {} ({:.2f}s)\n", t.failed_ ? "FAIL" : "PASS", t.full_name_, seconds);
  for (const std::string& message : t.messages_) out += indented(message);
  return out;
}

void Runner::Ended(const T& t) {
  {
    sync::MutexLock lock(tally_mu_);
    if (t.Failed()) {
      ++failed_;
    } else {
      ++passed_;
    }
  }
  if (options_.verbose) Print(Block(t));
}

void Runner::Late(const std::string& name, const std::string& line) {
  sync::MutexLock lock(tally_mu_);
  late_.push_back(fmt::format("--- FAIL: report after \"{}\" had ended\n", name) + indented(line));
}

void Runner::collectFailures(const T& t, std::string& out) const {
  std::vector<const T*> children;
  {
    sync::MutexLock lock(t.mu_);
    for (const auto& child : t.children_) children.push_back(child.get());
  }
  for (const T* child : children) {
    if (child->Failed()) out += Block(*child);
    collectFailures(*child, out);
  }
}

int Runner::RunAll(const Suite& suite) {
  auto start = std::chrono::steady_clock::now();
  T root(this, nullptr, "", "", 0);
  {
    sync::MutexLock lock(root.mu_);
    root.thread_id_ = std::this_thread::get_id();
    root.start_ = start;
  }
  for (const Scenario& scenario : suite.scenarios) root.Run(scenario.name, scenario.fn);
  // Opens the barrier for the parallel scenarios and joins them, so the tree is complete before it
  // is read.
  root.finish();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string report;
  collectFailures(root, report);
  sync::MutexLock lock(tally_mu_);
  for (const std::string& late : late_) report += late;
  // A late report comes after its scenario was tallied, so failed_ does not count it and it must
  // fail the run itself.
  bool failed = failed_ > 0 || !late_.empty();
  if (passed_ + failed_ == 0) report += "no scenarios to run\n";
  if (suite.import_path.empty()) {
    report += failed ? "FAIL\n" : "PASS\n";
  } else {
    report +=
        fmt::format("{}\t{}\t{:.3f}s\n", failed ? "FAIL" : "ok  ", suite.import_path, seconds);
  }
  report += fmt::format("{} passed, {} failed\n", passed_, failed_);
  Print(report);
  return failed ? 1 : 0;
}

}  // namespace quenlow::testing::internal
