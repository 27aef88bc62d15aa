#include "platform/proc/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/proc/env.h"
#include "platform/proc/lookpath.h"

extern char** environ;

namespace quenlow::proc {

const Error ErrTimedOut = Error::New("timed out");

namespace {

// RAII owners of the posix_spawn argument blocks.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Connects the child's descriptor target as mode asks; a captured stream's read end goes to
// *read_end and its write end, which the parent must close after the spawn, to *write_end.
// Returns 0 or an errno value.
int ConnectStream(FileActions& actions, int target, Stdio mode, UniqueFd* read_end,
                  UniqueFd* write_end) {
  switch (mode) {
    case Stdio::kInherit:
      return 0;
    case Stdio::kNull:
      return posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::kCapture: {
      int fds[2];
      // Close-on-exec keeps the pipe out of children that other threads start meanwhile;
      // otherwise one of them could hold the write end open and our read would never end.
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      read_end->Reset(fds[0]);
      write_end->Reset(fds[1]);
      return posix_spawn_file_actions_adddup2(actions.get(), fds[1], target);
    }
  }
  return EINVAL;
}

std::string FormatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Reads what is available from *fd into *out; closes *fd at the end of the stream.
void Drain(UniqueFd* fd, std::string* out) {
  char buf[16 * 1024];
  const ssize_t n = ::read(fd->get(), buf, sizeof buf);
  if (n > 0) {
    out->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd->Reset();
  }
}

pid_t WaitPid(pid_t pid, int* wstatus, int options) {
  pid_t r;
  do {
    r = ::waitpid(pid, wstatus, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string ExitStatus::ToString() const {
  if (exited) return fmt::format("exit status {}", code);
  if (signal != 0) {
    const char* descr = sigdescr_np(signal);
    std::string text = descr != nullptr ? descr : fmt::format("signal {}", signal);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] + 32);
    return "signal: " + text;
  }
  return "not finished";
}

Result<Process> Process::Start(const Command& cmd) {
  if (cmd.stdin_mode == Stdio::kCapture) {
    return Error::New(fmt::format("\"{}\": standard input cannot be captured", cmd.program));
  }
  Result<std::string> path = LookPath(cmd.program);
  if (!path.ok()) return path.error();

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (cmd.env.has_value()) {
    env_store = DedupEnv(*cmd.env);
    envp.reserve(env_store.size() + 1);
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return Error::Os(ENOMEM, "start", *path);
  UniqueFd stdout_read, stdout_write, stderr_read, stderr_write, unused;
  int rc = ConnectStream(actions, 0, cmd.stdin_mode, &unused, &unused);
  if (rc == 0) rc = ConnectStream(actions, 1, cmd.stdout_mode, &stdout_read, &stdout_write);
  if (rc == 0) rc = ConnectStream(actions, 2, cmd.stderr_mode, &stderr_read, &stderr_write);
  // The child must not inherit the server's other descriptors (database file and its lock,
  // sockets): a command outliving the server would keep them open.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  const bool own_group = cmd.timeout.count() > 0;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0 && own_group) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), flags);
  if (rc != 0) return Error::Os(rc, "start", *path);

  pid_t pid = -1;
  rc = posix_spawn(&pid, path->c_str(), actions.get(), attr.get(), argv.data(), env);
  if (rc != 0) return Error::Os(rc, "start", *path);

  Process p;
  p.pid_ = pid;
  p.group_ = own_group ? pid : 0;
  p.name_ = cmd.program;
  p.timeout_ = cmd.timeout;
  p.started_ = std::chrono::steady_clock::now();
  // Without a pidfd (old kernels) Wait falls back to polling for the end.
  // (glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, hence the raw system call.)
  p.pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  p.stdout_pipe_ = std::move(stdout_read);
  p.stderr_pipe_ = std::move(stderr_read);
  return p;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this == &other) return *this;
  KillAndReap();
  pid_ = std::exchange(other.pid_, -1);
  group_ = other.group_;
  name_ = std::move(other.name_);
  timeout_ = other.timeout_;
  started_ = other.started_;
  pidfd_ = std::move(other.pidfd_);
  stdout_pipe_ = std::move(other.stdout_pipe_);
  stderr_pipe_ = std::move(other.stderr_pipe_);
  status_ = other.status_;
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

Process::~Process() { KillAndReap(); }

void Process::KillAndReap() {
  stdout_pipe_.Reset();
  stderr_pipe_.Reset();
  if (pid_ > 0) {
    ::kill(group_ > 0 ? -group_ : pid_, SIGKILL);
    int wstatus;
    WaitPid(pid_, &wstatus, 0);
    pid_ = -1;
  }
  pidfd_.Reset();
}

Error Process::Wait() {
  if (pid_ <= 0) return Error::New(fmt::format("{}: process already waited for", name_));
  using Clock = std::chrono::steady_clock;
  const bool has_deadline = group_ > 0;  // a time-out always comes with a group of its own
  const Clock::time_point deadline = started_ + timeout_;
  bool reaped = false;
  bool timed_out = false;
  int wstatus = 0;

  Error wait_error;
  auto reap = [&](int options) {
    const pid_t r = WaitPid(pid_, &wstatus, options);
    if (r == 0) return;  // still running
    if (r < 0) {
      // Reaped behind our back (SIGCHLD ignored, or a wait for any child elsewhere): the end
      // happened but its status is lost.
      wait_error = Error::Os(errno, "wait", name_);
    }
    reaped = true;
    pid_ = -1;  // reaped: the pid may be reused from here on
    pidfd_.Reset();
  };

  for (;;) {
    if (!reaped && !pidfd_.valid()) reap(WNOHANG);
    // After a time-out only the reaping matters: output is not awaited from leftovers that
    // escaped the group.
    if (reaped && (timed_out || (!stdout_pipe_.valid() && !stderr_pipe_.valid()))) break;

    pollfd fds[3];
    int n = 0;
    int pidfd_index = -1, out_index = -1, err_index = -1;
    if (!reaped && pidfd_.valid()) {
      pidfd_index = n;
      fds[n++] = {pidfd_.get(), POLLIN, 0};
    }
    if (stdout_pipe_.valid()) {
      out_index = n;
      fds[n++] = {stdout_pipe_.get(), POLLIN, 0};
    }
    if (stderr_pipe_.valid()) {
      err_index = n;
      fds[n++] = {stderr_pipe_.get(), POLLIN, 0};
    }
    int wait_ms = -1;
    if (has_deadline && !timed_out) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
    }
    if (!reaped && !pidfd_.valid()) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);

    const int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (rc < 0 && errno != EINTR) {
      const Error err = Error::Os(errno, "poll");
      KillAndReap();
      return err;
    }
    if (rc > 0) {
      if (pidfd_index >= 0 && fds[pidfd_index].revents != 0) reap(0);
      if (out_index >= 0 && fds[out_index].revents != 0) Drain(&stdout_pipe_, &stdout_);
      if (err_index >= 0 && fds[err_index].revents != 0) Drain(&stderr_pipe_, &stderr_);
    }
    if (has_deadline && !timed_out && Clock::now() >= deadline) {
      timed_out = true;
      // The child leads its group; killing the group also ends helpers holding the pipes. The
      // group id cannot be reused while any member is left.
      ::kill(-group_, SIGKILL);
    }
  }
  stdout_pipe_.Reset();
  stderr_pipe_.Reset();

  if (!wait_error.ok()) return wait_error;
  if (WIFEXITED(wstatus)) {
    status_.exited = true;
    status_.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    status_.signal = WTERMSIG(wstatus);
  }
  if (timed_out) {
    return Error::WithMessage(
        fmt::format("{}: {} after {}", name_, ErrTimedOut.message(), FormatDuration(timeout_)),
        ErrTimedOut);
  }
  if (!status_.success()) return Error::New(fmt::format("{}: {}", name_, status_.ToString()));
  return {};
}

Result<Output> Run(const Command& cmd) {
  Result<Process> p = Process::Start(cmd);
  if (!p.ok()) return p.error();
  if (Error err = p->Wait(); !err.ok()) return err;
  return Output{p->status(), p->stdout_data(), p->stderr_data()};
}

}  // namespace quenlow::proc
