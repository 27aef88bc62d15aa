/*
 * Runs real programs, mostly small shell scripts, through Process and Run and compares their
 * endings, captured output and error texts. Prog builds a command with inherited streams, Sh one
 * whose two outputs are captured. Tests that need the status or output of a failing run use Start
 * and Wait themselves, because Run returns only the error then. After each test the fixture checks
 * that no child is left.
 */
#include "platform/proc/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/proc/lookpath.h"
#include "platform/testutil/children.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::proc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testutil::Children;

class ProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(Children().empty()) << "a child was left behind"; }
};

Command Prog(std::string program, std::vector<std::string> args = {}) {
  Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  return cmd;
}

Command Sh(std::string script) {
  Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", std::move(script)};
  cmd.stdout_mode = Stdio::kCapture;
  cmd.stderr_mode = Stdio::kCapture;
  return cmd;
}

TEST_F(ProcessTest, EndingsAndTheirErrors) {
  // The scripts signal $$, the shell itself, so it dies by the signal instead of exiting with a
  // status; code then keeps its initial -1.
  struct Case {
    Command cmd;
    std::string want_error;  // empty: success
    ExitStatus want;
  } cases[] = {
      {Prog("true"), "", {true, 0, 0}},
      {Prog("false"), "false: exit status 1", {true, 1, 0}},
      {Sh("exit 7"), "sh: exit status 7", {true, 7, 0}},
      {Sh("kill -TERM $$"), "sh: signal: terminated", {false, -1, SIGTERM}},
      {Sh("kill -KILL $$"), "sh: signal: killed", {false, -1, SIGKILL}},
  };
  for (const Case& c : cases) {
    auto p = Process::Start(c.cmd);
    ASSERT_TRUE(p.ok()) << p.error().message();
    const Error err = p->Wait();
    EXPECT_EQ(err.message(), c.want_error);
    EXPECT_EQ(p->status().exited, c.want.exited);
    EXPECT_EQ(p->status().code, c.want.code);
    EXPECT_EQ(p->status().signal, c.want.signal);
    // The first Wait set the pid to -1 when it reaped the child, and a second call returns an
    // error on seeing that.
    EXPECT_FALSE(p->Wait().ok()) << "a second wait must fail, not block";
  }
}

TEST_F(ProcessTest, CapturesArgumentsEnvironmentAndStreams) {
  Command cmd = Sh(R"(printf '%s|' "$0" "$@"; printf '%s' "$A,$B" >&2)");
  // The first word becomes $0 and the other three become $@. No shell parses these arguments, so
  // the literal $A arrives unexpanded, and printf repeats its format for each one, giving two bars
  // in a row for the empty one.
  cmd.args.insert(cmd.args.end(), {"name", "one two", "", "$A"});
  cmd.env = std::vector<std::string>{"A=first", "B=b", "A=last"};
  auto out = proc::Run(cmd);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->out, "name|one two||$A|");
  EXPECT_EQ(out->err, "last,b");
  EXPECT_TRUE(out->status.success());
}

TEST_F(ProcessTest, InheritsServerEnvironmentByDefault) {
  ::setenv("QUENLOW_PROC_TEST", "inherited", 1);
  auto out = proc::Run(Sh("printf %s \"$QUENLOW_PROC_TEST\""));
  ::unsetenv("QUENLOW_PROC_TEST");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->out, "inherited");
}

TEST_F(ProcessTest, NullInputIsEmpty) {
  Command cmd = Sh("wc -c");
  cmd.stdin_mode = Stdio::kNull;
  auto out = proc::Run(cmd);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(std::stoi(out->out), 0);
}

TEST_F(ProcessTest, LargeOutputOnBothStreams) {
  // More than a pipe buffer on each stream: both must be read while the child runs.
  auto out = proc::Run(Sh("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"));
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->out.size(), 300000u);
  EXPECT_EQ(out->err.size(), 200000u);
}

TEST_F(ProcessTest, FailedRunKeepsCapturedOutput) {
  auto p = Process::Start(Sh("echo out; echo oops >&2; exit 2"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Wait().message(), "sh: exit status 2");
  EXPECT_EQ(p->stdout_data(), "out\n");
  EXPECT_EQ(p->stderr_data(), "oops\n");
  EXPECT_EQ(proc::Run(Sh("exit 2")).error().message(), "sh: exit status 2");
}

TEST_F(ProcessTest, StartFailures) {
  testutil::TempDir dir("proc_test_");
  const std::string junk = dir.Path("junk");
  // Closed at the end of the statement: a file still open for writing could not be executed.
  std::ofstream(junk) << "not a program\n";
  ::chmod(junk.c_str(), 0755);
  // The cases fail at three stages: the search on PATH, the stat of a path, and the spawn itself,
  // which junk reaches because its execute bit satisfies LookPath.
  struct Case {
    std::string program, want;
    bool not_found;
  } cases[] = {
      {"quenlow-no-such-program", "\"quenlow-no-such-program\": executable file not found in $PATH",
       true},
      {"/nonexistent/prog",
       "\"/nonexistent/prog\": stat /nonexistent/prog: no such file or directory", false},
      {junk, "start " + junk + ": exec format error", false},
  };
  for (const Case& c : cases) {
    auto p = Process::Start(Prog(c.program));
    ASSERT_FALSE(p.ok()) << c.program;
    EXPECT_EQ(p.error().message(), c.want);
    EXPECT_EQ(Is(p.error(), ErrNotFound), c.not_found);
  }
  Command capture_input = Prog("true");
  capture_input.stdin_mode = Stdio::kCapture;
  auto captured_input = Process::Start(capture_input);
  ASSERT_FALSE(captured_input.ok());
  EXPECT_THAT(captured_input.error().message(), HasSubstr("standard input cannot be captured"));
}

// True once pid has ended (gone, or a zombie waiting for its new parent), checked for a while.
bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name in parentheses; that name may itself contain a
    // parenthesis, so the last one is taken.
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && line.compare(paren, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ProcessTest, TimeOutKillsTheWholeGroup) {
  // The background sleep holds the output pipe: only killing the group ends it.
  Command cmd = Sh("sleep 60 & echo $!; sleep 60");
  cmd.timeout = 200ms;
  auto p = Process::Start(cmd);
  ASSERT_TRUE(p.ok());
  const Error err = p->Wait();
  EXPECT_TRUE(Is(err, ErrTimedOut));
  EXPECT_EQ(err.message(), "sh: timed out after 200ms");
  EXPECT_EQ(p->status().signal, SIGKILL);
  const pid_t helper = std::atoi(p->stdout_data().c_str());
  ASSERT_GT(helper, 0);
  // The helper is not this process's own child, so Wait does not reap it and its end may show a
  // little later.
  EXPECT_TRUE(EndsSoon(helper));
}

TEST_F(ProcessTest, OnlyStandardDescriptorsAreInherited) {
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 are passed on by design; Start has the child close those from 3 up.
  ASSERT_GE(fd, 3);
  auto out = proc::Run(Sh("ls /proc/$$/fd"));
  ::close(fd);
  ASSERT_TRUE(out.ok()) << out.error().message();
  std::istringstream in(out->out);
  std::vector<int> fds;
  for (int n; in >> n;) fds.push_back(n);
  // sh may open its own script descriptors above 2, but never the one we left open.
  EXPECT_THAT(fds, ::testing::Not(::testing::Contains(fd)));
  EXPECT_THAT(fds, ::testing::IsSupersetOf({0, 1, 2}));
}

TEST_F(ProcessTest, SignalsStartAtTheirDefault) {
  // A server commonly ignores SIGPIPE; its commands must not inherit that.
  struct sigaction ignore = {}, old = {};
  // An ignored signal stays ignored across exec, unlike one with a handler, so it would reach the
  // child unless Start reset it.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  auto out = proc::Run(Sh("grep SigIgn /proc/$$/status"));
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The line holds a tab and then a hexadecimal mask in which signal n is bit n - 1; SIGPIPE, 13,
  // would show as 1000.
  const unsigned long long ignored =
      std::stoull(out->out.substr(out->out.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out->out;
}

TEST_F(ProcessTest, ChildReapedElsewhereEndsTheWait) {
  auto p = Process::Start(Prog("true"));
  ASSERT_TRUE(p.ok());
  int wstatus;
  // Takes the status away before Wait does. Its own waitpid then fails with ECHILD, which Wait
  // reports after treating the child as ended.
  ASSERT_EQ(::waitpid(p->pid(), &wstatus, 0), p->pid());
  EXPECT_EQ(p->Wait().message(), "wait true: no child processes");
}

TEST_F(ProcessTest, UnwaitedProcessIsKilledAndReaped) {
  pid_t pid;
  {
    auto p = Process::Start(Prog("sleep", {"60"}));
    ASSERT_TRUE(p.ok());
    pid = p->pid();
    // The move leaves -1 in the source, so of the two destructors only the one of moved kills and
    // reaps.
    Process moved = std::move(*p);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Signal 0 only tests whether the pid exists. A zombie would still count, so failure means the
  // child was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(ProcessTest, WaitFromAnotherThread) {
  auto p = Process::Start(Prog("false"));
  ASSERT_TRUE(p.ok());
  std::string message;
  std::thread waiter(
      [proc = std::move(*p), &message]() mutable { message = proc.Wait().message(); });
  waiter.join();
  EXPECT_EQ(message, "false: exit status 1");
}

}  // namespace
}  // namespace quenlow::proc
