/*
 * Runs a tree of scenarios, one thread for each below the root, and keeps the messages and the
 * verdict of every node. Run starts a child and waits until it has ended or paused in Parallel.
 * When a function returns, finish opens the barrier to the paused children, joins them, runs the
 * clean-ups and tallies the scenario. A failure travels up through markFailed, and Fatalf's stop
 * is a thrown Stop that callFunction catches. Each T guards its state with its mu_; report,
 * Parallel and markFailed lock it themselves, so callers must have released it.
 */
#include "platform/testing/t.h"

#include <cxxabi.h>
#include <pthread.h>
#include <stdlib.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/error/error.h"
#include "platform/testing/runner.h"

namespace quenlow::testing {
namespace {

// The scenario whose function or clean-ups this thread runs; null on threads the harness did not
// start. Fatalf needs it to know whether unwinding this thread ends up in the harness.
thread_local T* current_scenario = nullptr;

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A scenario name made fit for a file name.
std::string fileNamePart(std::string_view name) {
  std::string out;
  // At most 64 bytes are kept, and "first: a, b" becomes "first__a__b".
  for (char c : name.substr(0, 64)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

HelperScope::~HelperScope() { t_->popHelper(id_); }

T::T(internal::Runner* runner, T* parent, std::string name, std::string full_name, size_t depth)
    : runner_(runner),
      parent_(parent),
      name_(std::move(name)),
      full_name_(std::move(full_name)),
      depth_(depth) {}

T::~T() {
  // Every thread has been joined by its parent's ending; this only guards against a run that was
  // cut short by a failure to start a thread.
  joinChildren();
}

// True does not prove a pass: it is also returned for a scenario the filter left out and for a
// parallel one, whose end is not awaited here. False comes from a failure, a missing function, a
// thread that cannot start or a call made too late.
bool T::Run(std::string name, Func fn) {
  sync::MutexLock lock(mu_);
  if (fn_returned_) {
    lock.Unlock();
    report(std::nullopt,
           fmt::format("Run(\"{}\") was called after the function of \"{}\" had returned", name,
                       full_name_),
           Kind::kError);
    return false;
  }
  // Made unique before filtering, so the numbers do not depend on what is selected.
  name = uniqueName(std::move(name));
  lock.Unlock();
  // depth_ is the parent's: the root has 0, so the registered scenarios are matched at level 0.
  if (!runner_->filter().Matches(depth_, name)) return true;
  if (!fn) {
    report(std::nullopt, fmt::format("Run(\"{}\") was given no function", name), Kind::kError);
    return false;
  }

  std::string full = full_name_.empty() ? name : full_name_ + "/" + name;
  T* child = new T(runner_, this, std::move(name), std::move(full), depth_ + 1);
  if (runner_->verbose()) runner_->Print("=== RUN   " + child->full_name_ + "\n");
  lock.Lock();
  children_.emplace_back(child);
  try {
    // mu_ guards the children's thread_ members, and holding it since emplace_back ensures that
    // pop_back below removes this child.
    child->thread_ = std::thread([child, fn = std::move(fn)] { child->runOnThread(fn); });
  } catch (const std::system_error& e) {
    std::string failed_name = child->full_name_;
    children_.pop_back();
    lock.Unlock();
    report(std::nullopt, fmt::format("cannot start a thread for \"{}\": {}", failed_name, e.what()),
           Kind::kError);
    return false;
  }
  lock.Unlock();

  {
    sync::MutexLock child_lock(child->mu_);
    // signaled_ is set by Parallel as well as by finish. A parallel child keeps its thread_, which
    // joinChildren joins later.
    child->cv_.wait(child_lock.native(), [child]() REQUIRES(child->mu_) { return child->signaled_; });
    if (child->parallel_) return true;
  }
  std::thread finished;
  {
    sync::MutexLock guard(mu_);
    finished = std::move(child->thread_);
  }
  if (finished.joinable()) finished.join();
  return !child->Failed();
}

void T::Parallel() {
  if (parent_ == nullptr) return;
  {
    sync::MutexLock lock(mu_);
    if (std::this_thread::get_id() != thread_id_) {
      lock.Unlock();
      report(std::nullopt, "Parallel was called from a thread other than the scenario's own",
             Kind::kError);
      return;
    }
    if (parallel_) {
      lock.Unlock();
      report(std::nullopt, "Parallel was called more than once", Kind::kError);
      return;
    }
    parallel_ = true;
    // The wait is left out of the duration: 0.2 s before the pause, 5 s of waiting and 0.3 s after
    // it count as 0.5 s.
    elapsed_ += std::chrono::steady_clock::now() - start_;
  }
  // Known to the parent before Run returns there, so that the parent's ending waits for it.
  {
    sync::MutexLock lock(parent_->mu_);
    parent_->parallel_children_.push_back(this);
  }
  if (runner_->verbose()) runner_->Print("=== PAUSE " + full_name_ + "\n");
  {
    sync::MutexLock lock(mu_);
    state_ = State::kPaused;
    signaled_ = true;
  }
  cv_.notify_all();
  {
    sync::MutexLock lock(parent_->mu_);
    // The barrier opens once the parent's function has returned, so a parallel function must not
    // refer to that function's local variables from here on.
    parent_->cv_.wait(lock.native(), [this]() REQUIRES(parent_->mu_) { return parent_->barrier_open_; });
  }
  runner_->AcquireSlot();
  if (runner_->verbose()) runner_->Print("=== CONT  " + full_name_ + "\n");
  sync::MutexLock lock(mu_);
  state_ = State::kRunning;
  start_ = std::chrono::steady_clock::now();
}

std::string T::TempDir(std::source_location caller) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / ("quenlow-" + fileNamePart(name_) + "-XXXXXX")).string();
  std::string dir = pattern;
  // mkdtemp replaces the X's in dir in place; pattern keeps the template for the error message.
  if (mkdtemp(dir.data()) == nullptr) {
    report(caller, "TempDir: " + Error::Os(errno, "mkdtemp", pattern).message(), Kind::kError);
    stopNow();
  }
  // Clean-ups run in reverse order, so those registered later still find the directory.
  Cleanup([this, dir] {
    std::error_code remove_ec;
    std::filesystem::remove_all(dir, remove_ec);
    if (remove_ec) {
      report(std::nullopt, fmt::format("TempDir: cannot remove {}: {}", dir, remove_ec.message()),
             Kind::kError);
    }
  });
  return dir;
}

void T::Cleanup(std::function<void()> fn) {
  sync::MutexLock lock(mu_);
  if (state_ == State::kDone) {
    lock.Unlock();
    report(std::nullopt, "Cleanup was called after the scenario had ended", Kind::kError);
    return;
  }
  cleanups_.push_back(std::move(fn));
}

HelperScope T::Helper(std::source_location caller) {
  sync::MutexLock lock(mu_);
  uint64_t id = next_helper_id_++;
  helpers_.push_back({id, std::this_thread::get_id(), caller});
  return HelperScope(this, id);
}

void T::popHelper(uint64_t id) {
  sync::MutexLock lock(mu_);
  // Searched by id, since scopes of several threads may end in any order.
  for (auto it = helpers_.begin(); it != helpers_.end(); ++it) {
    if (it->id == id) {
      helpers_.erase(it);
      return;
    }
  }
}

bool T::Failed() const {
  sync::MutexLock lock(mu_);
  return failed_;
}

void T::report(std::optional<std::source_location> at, std::string text, Kind kind) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string line;
  bool late = false;
  {
    sync::MutexLock lock(mu_);
    if (at) {
      std::thread::id self = std::this_thread::get_id();
      // The oldest entry of this thread wins, so with nested helpers the place reported is the
      // outermost one.
      for (const HelperEntry& helper : helpers_) {
        if (helper.thread == self) {
          at = helper.at;
          break;
        }
      }
      line = fmt::format("{}:{}: {}", baseName(at->file_name()), at->line(), text);
    } else {
      line = std::move(text);
    }
    late = state_ == State::kDone;
    if (kind == Kind::kError) failed_ = true;
    if (!late) messages_.push_back(line);
  }
  // Called after mu_ is released: Late takes tally_mu_, which Ended holds while it takes mu_, and
  // the opposite order could deadlock.
  if (late) runner_->Late(full_name_, line);
  if (kind == Kind::kError && parent_ != nullptr) parent_->markFailed();
}

void T::markFailed() {
  {
    sync::MutexLock lock(mu_);
    failed_ = true;
  }
  if (parent_ != nullptr) parent_->markFailed();
}

// Does not return: it throws on a thread that runs a scenario and ends the thread elsewhere, where
// no harness code would catch the exception.
void T::stopNow() {
  T* current = current_scenario;
  if (current == this) {
    {
      sync::MutexLock lock(mu_);
      stop_thrown_ = true;
    }
    throw internal::Stop{};
  }
  if (current != nullptr) {
    // Unwinding this thread ends the scenario it runs, so that one must show it.
    current->report(std::nullopt,
                    fmt::format("Fatalf of \"{}\" was called on this scenario's thread and stops "
                                "it",
                                full_name_),
                    Kind::kError);
    {
      sync::MutexLock lock(current->mu_);
      current->stop_thrown_ = true;
    }
    throw internal::Stop{};
  }
  report(std::nullopt,
         "Fatalf was called on a thread the harness did not start; it ends that thread only",
         Kind::kError);
  pthread_exit(nullptr);
}

// The unwinding of pthread_exit carries no exception object, and catching it by reference (the
// documented way) binds a null reference, which UBSan's null check reports; the check is off here
// alone.
__attribute__((no_sanitize("null"))) bool T::callFunction(const Func& fn) {
  try {
    fn(*this);
  } catch (const internal::Stop&) {
    return true;
  } catch (abi::__forced_unwind&) {
    // The scenario called pthread_exit on its own thread: end the scenario properly, then let
    // the thread go as it asked.
    report(std::nullopt, "the scenario's thread was ended by pthread_exit", Kind::kError);
    // runOnThread is left by the rethrow and does not reach its own call of finish.
    finish();
    // glibc aborts the process if a forced unwind is caught and not rethrown.
    throw;
  } catch (const std::exception& e) {
    report(std::nullopt, fmt::format("unexpected exception: {}", e.what()), Kind::kError);
  } catch (...) {
    report(std::nullopt, "unexpected exception of an unknown type", Kind::kError);
  }
  return false;
}

void T::runOnThread(const Func& fn) {
  current_scenario = this;
  {
    sync::MutexLock lock(mu_);
    thread_id_ = std::this_thread::get_id();
    start_ = std::chrono::steady_clock::now();
  }
  bool stopped = callFunction(fn);
  bool swallowed;
  {
    sync::MutexLock lock(mu_);
    // The flag was set but no Stop reached callFunction, so something in between caught it.
    swallowed = stop_thrown_ && !stopped;
    stop_thrown_ = false;
  }
  if (swallowed) {
    report(std::nullopt, "the stop of Fatalf was caught by the scenario's code, which went on",
           Kind::kError);
  }
  finish();
  current_scenario = nullptr;
}

void T::finish() {
  bool has_parallel;
  bool parallel;  // only this scenario's own thread sets parallel_, and it is here
  {
    sync::MutexLock lock(mu_);
    // Run refuses new children from here on, as joinChildren might already have passed them by.
    fn_returned_ = true;
    has_parallel = !parallel_children_.empty();
    parallel = parallel_;
  }
  // The slot is lent to the parallel children while they run.
  if (has_parallel) runner_->ReleaseSlot();
  {
    sync::MutexLock lock(mu_);
    // The slot is released before this; with -parallel 1 the children would otherwise wait for the
    // slot of the parent that joins them.
    barrier_open_ = true;
  }
  cv_.notify_all();
  joinChildren();
  // Run after the join, because children may still use what the clean-ups remove.
  runCleanups();
  // A sequential scenario takes back the slot that its parent goes on with; a parallel one without
  // parallel children gives up its own. A parallel one with such children has released it already,
  // and a sequential one without them never touched it.
  if (has_parallel && !parallel) {
    runner_->AcquireSlot();
  } else if (!has_parallel && parallel) {
    runner_->ReleaseSlot();
  }
  if (parent_ == nullptr) return;
  {
    sync::MutexLock lock(mu_);
    if (state_ != State::kPaused) elapsed_ += std::chrono::steady_clock::now() - start_;
    // Set before Ended so that the messages it prints are final; reports from now on go to Late.
    state_ = State::kDone;
  }
  runner_->Ended(*this);
  {
    sync::MutexLock lock(mu_);
    // Signalled last, so that Run returns with the child already tallied and printed.
    signaled_ = true;
  }
  cv_.notify_all();
}

void T::runCleanups() {
  for (;;) {
    std::function<void()> fn;
    {
      sync::MutexLock lock(mu_);
      if (cleanups_.empty()) return;
      // Taken out one at a time and called without the lock, so a clean-up may itself register
      // another, which then runs next.
      fn = std::move(cleanups_.back());
      cleanups_.pop_back();
    }
    try {
      fn();
    } catch (const internal::Stop&) {
      // Fatalf ended this clean-up; the others still run.
    } catch (const std::exception& e) {
      report(std::nullopt, fmt::format("unexpected exception in a clean-up: {}", e.what()),
             Kind::kError);
    } catch (...) {
      report(std::nullopt, "unexpected exception of an unknown type in a clean-up", Kind::kError);
    }
  }
}

void T::joinChildren() {
  for (;;) {
    std::thread next;
    {
      sync::MutexLock lock(mu_);
      for (auto& child : children_) {
        if (child->thread_.joinable()) {
          next = std::move(child->thread_);
          break;
        }
      }
    }
    if (!next.joinable()) return;
    // Joined without the lock, since a running child takes its parent's mu_ in Parallel and
    // markFailed.
    next.join();
  }
}

std::string T::uniqueName(std::string name) {
  std::string candidate = name;
  // The caller holds mu_. A second "x" becomes "x#01", or "x#02" when a scenario was already named
  // "x#01".
  for (int n = 1; child_names_.count(candidate) > 0; ++n) {
    candidate = fmt::format("{}#{:02}", name, n);
  }
  child_names_.insert(candidate);
  return candidate;
}

}  // namespace quenlow::testing
