// The handle a scenario function receives: reports, sub-scenarios, parallelism, temporary
// directories and clean-ups.
//
// A scenario function is a plain function taking T&. It reports through Errorf (fails and goes
// on), Fatalf (fails and stops the scenario at once) and Logf (a note shown with -v or when the
// scenario fails). Run starts a named sub-scenario with a T of its own, on a thread of its own.
//
// Parallel marks the calling scenario as one that runs beside its parallel siblings: Run returns
// to the parent as soon as the child has called Parallel, and the child waits until its parent's
// function has returned, then for a free slot under the parallelism limit. A parent ends, and
// its clean-ups run, only once all its sub-scenarios have ended.
//
// Fatalf stops the scenario by unwinding the scenario's own thread up to the harness, so every
// destructor on the way runs; a catch (...) in scenario code must rethrow what it does not know.
// Called on another scenario's thread, it fails both and stops that other one. Called from a
// thread the harness did not start, Fatalf records the failure and ends that thread
// (pthread_exit); it never stops the scenario from there.
//
// Messages name the place of the report as "file:line: ". A support routine that wants its
// reports to name its caller's place takes the caller's location and holds a HelperScope:
//
//   Request newRequest(T& t, std::source_location at = std::source_location::current()) {
//     auto helper = t.Helper(at);
//     ...
//     t.Fatalf("failed to construct request: {}", err.message());  // reported at `at`
//   }
//
// Formats are fmt's ("{}"), checked when the program is compiled.
//
// Thread-safety: Errorf, Fatalf (see above), Logf, Failed, Name, Cleanup and TempDir may be
// called from any thread while the scenario runs. Parallel and Helper belong to the scenario's
// own thread. Run may be called from any thread until the scenario function returns. A report
// made after the scenario has ended is kept as a failure of the whole run. A T lives until the
// harness's Main returns.
#pragma once

#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace quenlow::testing {

class T;

namespace internal {
class Runner;
}  // namespace internal

// A format string together with the place it was written, caught where the reporting call is.
template <typename... Args>
struct FormatAt {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(  // NOLINT: implicit so that a literal is all a caller writes
      const S& format, std::source_location where = std::source_location::current())
      : format(format), at(where) {}

  fmt::format_string<Args...> format;
  std::source_location at;
};

// While alive, the reports of its T made on the thread that created it name its location.
// The outermost live scope of a thread wins, so helpers may call helpers.
class [[nodiscard]] HelperScope {
 public:
  ~HelperScope();
  HelperScope(const HelperScope&) = delete;
  HelperScope& operator=(const HelperScope&) = delete;

 private:
  friend class T;
  HelperScope(T* t, uint64_t id) : t_(t), id_(id) {}

  T* t_;
  uint64_t id_;
};

class T {
 public:
  using Func = std::function<void(T&)>;

  T(const T&) = delete;
  T& operator=(const T&) = delete;
  ~T();

  // Runs fn as the sub-scenario name (kept exactly as given; a repeated name among siblings
  // gets "#01", "#02", ... appended) and waits until it ends or calls Parallel. Returns whether
  // it passed; true for a parallel one (its outcome is not known yet) and for one not selected
  // by -run. Calling Run after this scenario's function has returned fails this scenario.
  bool Run(std::string name, Func fn);

  // Marks this scenario as parallel; see the header comment.
  void Parallel();

  // A fresh, empty directory of its own for each call, removed with its contents when this
  // scenario ends (a registered clean-up). Failing to make one is fatal, reported at caller.
  std::string TempDir(std::source_location caller = std::source_location::current());

  // Registers fn to run when this scenario ends, after its sub-scenarios; clean-ups run in the
  // reverse order of registration, also after Fatalf. A clean-up may report; Fatalf in one ends
  // only that clean-up.
  void Cleanup(std::function<void()> fn);

  template <typename... Args>
  void Errorf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    report(format.at, fmt::format(format.format, std::forward<Args>(args)...), Kind::kError);
  }

  template <typename... Args>
  [[noreturn]] void Fatalf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    report(format.at, fmt::format(format.format, std::forward<Args>(args)...), Kind::kError);
    stopNow();
  }

  template <typename... Args>
  void Logf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    report(format.at, fmt::format(format.format, std::forward<Args>(args)...), Kind::kLog);
  }

  // Declares the calling routine a support routine: until the scope ends, reports made on this
  // thread name caller instead of their own place.
  HelperScope Helper(std::source_location caller);

  // The full name: the names of the levels joined by "/".
  const std::string& Name() const { return full_name_; }

  // Whether this scenario (or one of its sub-scenarios) has failed so far.
  bool Failed() const EXCLUDES(mu_);

 private:
  friend class HelperScope;
  friend class internal::Runner;

  enum class Kind { kLog, kError };
  enum class State { kRunning, kPaused, kDone };

  struct HelperEntry {
    uint64_t id;
    std::thread::id thread;
    std::source_location at;
  };

  T(internal::Runner* runner, T* parent, std::string name, std::string full_name, size_t depth);

  // Records a message; at is absent for the harness's own messages, which name no place.
  void report(std::optional<std::source_location> at, std::string text, Kind kind) EXCLUDES(mu_);
  [[noreturn]] void stopNow() EXCLUDES(mu_);
  void markFailed() EXCLUDES(mu_);
  void popHelper(uint64_t id) EXCLUDES(mu_);

  // The body of this scenario's thread: the function, then the ending.
  void runOnThread(const Func& fn);
  // Calls fn; true when Fatalf stopped it.
  bool callFunction(const Func& fn);
  // Lets the parallel sub-scenarios go, waits for every sub-scenario and runs the clean-ups.
  void finish();
  void runCleanups();
  void joinChildren();
  std::string uniqueName(std::string name) REQUIRES(mu_);

  internal::Runner* const runner_;
  T* const parent_;
  const std::string name_;
  const std::string full_name_;
  const size_t depth_;

  mutable sync::Mutex mu_;
  std::condition_variable cv_;
  std::thread::id thread_id_ GUARDED_BY(mu_);
  // Guarded by the parent's mu_ (the parent reaches it through children_, which the analysis
  // cannot follow, so it is not annotated).
  std::thread thread_;
  State state_ GUARDED_BY(mu_) = State::kRunning;
  bool signaled_ GUARDED_BY(mu_) = false;      // Paused or done: what Run waits for.
  bool barrier_open_ GUARDED_BY(mu_) = false;  // The function has returned: parallel children may go.
  bool fn_returned_ GUARDED_BY(mu_) = false;
  bool parallel_ GUARDED_BY(mu_) = false;
  bool failed_ GUARDED_BY(mu_) = false;
  bool stop_thrown_ GUARDED_BY(mu_) = false;
  std::vector<std::string> messages_ GUARDED_BY(mu_);
  std::vector<std::function<void()>> cleanups_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<T>> children_ GUARDED_BY(mu_);
  std::vector<T*> parallel_children_ GUARDED_BY(mu_);
  std::set<std::string> child_names_ GUARDED_BY(mu_);
  std::vector<HelperEntry> helpers_ GUARDED_BY(mu_);
  uint64_t next_helper_id_ GUARDED_BY(mu_) = 1;
  std::chrono::steady_clock::time_point start_ GUARDED_BY(mu_);
  std::chrono::steady_clock::duration elapsed_ GUARDED_BY(mu_){};
};

}  // namespace quenlow::testing
