// Launching programs as child processes.
//
// A Command says what to run: the program (searched with LookPath when its name has no "/"; the
// name as written is the child's argv[0]), its arguments, its environment, where its standard
// streams go and how long it may run. Process::Start launches it with posix_spawn; Wait waits for
// its end, collecting captured output meanwhile, and reaps it.
//
// The child gets only descriptors 0, 1 and 2 from the server (so it never holds the server's files,
// sockets or locks), every signal at its default action and an empty signal mask. A command with a
// time-out runs in a process group of its own; when the time-out passes, the whole group is killed
// with SIGKILL so that helpers it started cannot keep the run (or its output pipes) alive.
//
// Errors name the program as written: "false: exit status 1", "sh: signal: killed",
// "sleep: timed out after 30s" (wraps ErrTimedOut), "\"x\": executable file not found in $PATH"
// (wraps ErrNotFound), "start /bin/x: permission denied".
//
// Thread-safety: a Process has one owner at a time; it may be moved to another thread (for
// example one that waits for it) but not used from two threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/proc/unique_fd.h"

namespace quenlow::proc {

// The error wrapped by a run that was killed at its time-out.
extern const Error ErrTimedOut;

// Where a child's standard stream goes.
enum class Stdio {
  kInherit,  // the server's own stream
  kNull,     // /dev/null: empty input, discarded output
  kCapture,  // output only: kept in memory and handed back by the Process
};

struct Command {
  std::string program;
  std::vector<std::string> args;  // the arguments after the program
  // "NAME=value" entries; later entries for a name take precedence over earlier ones. Unset means
  // the server's own environment.
  std::optional<std::vector<std::string>> env;
  Stdio stdin_mode = Stdio::kInherit;
  Stdio stdout_mode = Stdio::kInherit;
  Stdio stderr_mode = Stdio::kInherit;
  // Zero means no time-out.
  std::chrono::milliseconds timeout{0};
};

// How a process ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); code is its status
  int code = -1;
  int signal = 0;  // the signal that ended it when not exited
  bool success() const { return exited && code == 0; }
  // "exit status 1" or "signal: killed".
  std::string ToString() const;
};

class Process {
 public:
  // Starts cmd. Fails when the program is not found or cannot be executed; nothing is left
  // running then.
  static Result<Process> Start(const Command& cmd);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A process that was started but never waited for is killed and reaped here, so that no
  // zombie is left behind.
  ~Process();

  pid_t pid() const { return pid_; }

  // Waits for the end of the process and reaps it; kills it (and its group) at the time-out.
  // Success when it exited with status 0. Call once.
  Error Wait();

  // After Wait: how it ended and what it wrote to captured streams.
  const ExitStatus& status() const { return status_; }
  const std::string& stdout_data() const { return stdout_; }
  const std::string& stderr_data() const { return stderr_; }

 private:
  Process() = default;
  void KillAndReap();

  pid_t pid_ = -1;   // -1 once reaped (or never started)
  pid_t group_ = 0;  // the process group led by the child, when it has one (never 0 or ours)
  std::string name_;
  std::chrono::milliseconds timeout_{0};
  std::chrono::steady_clock::time_point started_;
  UniqueFd pidfd_;
  UniqueFd stdout_pipe_;
  UniqueFd stderr_pipe_;
  ExitStatus status_;
  std::string stdout_;
  std::string stderr_;
};

// What a finished run left behind.
struct Output {
  ExitStatus status;
  std::string out;  // captured standard output
  std::string err;  // captured standard error
};

// Starts cmd and waits for its end. A run that does not end with status 0 fails; use Process
// directly to keep a failed run's captured output.
Result<Output> Run(const Command& cmd);

}  // namespace quenlow::proc
