// Crash safety: a child process commits in a loop and is killed with SIGKILL at random moments.
// The file must reopen, pass the check, and hold every transaction reported committed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/test_util.h"

namespace quenlow::kvfile {
namespace {

using testing::TempDir;

using State = std::map<std::string, std::string>;

std::string ValueFor(uint64_t i) {
  // Mostly small values, now and then one spanning several pages.
  size_t n = i % 17 == 0 ? 9000 + i % 5000 : 10 + i % 300;
  return std::string(n, char('a' + i % 26));
}

// Transaction i of the child: one put, and a delete of an older key now and then.
void Apply(uint64_t i, State& s) {
  s[fmt::format("k{:06d}", i)] = ValueFor(i);
  if (i % 3 == 0 && i >= 5) s.erase(fmt::format("k{:06d}", i - 5));
}

[[noreturn]] void Child(const std::string& path, int out, uint64_t first) {
  auto db = DB::Open(path, 0600, {.lock_timeout = std::chrono::seconds(5)});
  if (!db.ok()) _exit(2);
  for (uint64_t i = first;; ++i) {
    Error e = (*db)->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b.ok()) return b.error();
      if (Error e = (*b)->Put(fmt::format("k{:06d}", i), ValueFor(i)); !e.ok()) return e;
      if (i % 3 == 0 && i >= 5) return (*b)->Delete(fmt::format("k{:06d}", i - 5));
      return {};
    });
    if (!e.ok()) _exit(3);
    if (write(out, &i, sizeof i) != sizeof i) _exit(4);
  }
}

State Read(DB& db) {
  State s;
  EXPECT_TRUE(db.View([&](Tx& tx) -> Error {
    auto problems = Check(tx);
    EXPECT_TRUE(problems.empty()) << problems.front();
    Bucket* b = tx.Bucket("b");
    if (b == nullptr) return {};
    return b->ForEach([&](std::string_view k, std::string_view v, bool) {
      s.emplace(k, v);
      return Error();
    });
  }).ok());
  return s;
}

TEST(Crash, KilledWriterLosesNothingReported) {
  TempDir dir;
  std::string path = dir.File("crash.db");
  std::mt19937 rng(5);
  uint64_t next = 0;  // the first transaction number of the next child
  State committed;    // the state after every reported transaction
  for (int run = 0; run < 20; ++run) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Child(path, fds[1], next);
    }
    close(fds[1]);
    // Let it commit a while, then kill it wherever it is.
    uint64_t wait_for = 3 + rng() % 40;
    uint64_t last = next - 1, got = 0, v;
    while (got < wait_for && read(fds[0], &v, sizeof v) == sizeof v) {
      last = v;
      ++got;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    while (read(fds[0], &v, sizeof v) == sizeof v) last = v;
    close(fds[0]);

    for (uint64_t i = next; i <= last && last + 1 > 0; ++i) Apply(i, committed);
    auto db = DB::Open(path, 0600, {});
    ASSERT_TRUE(db.ok()) << db.error().message();
    State got_state = Read(**db);
    // The transaction under way when the kill came may or may not have made it.
    State one_more = committed;
    Apply(last + 1, one_more);
    if (got_state == one_more) {
      committed = one_more;
      ++last;
    } else {
      ASSERT_EQ(got_state.size(), committed.size()) << "run " << run;
      ASSERT_TRUE(got_state == committed) << "run " << run;
    }
    next = last + 1;
  }
  EXPECT_GT(next, 20u);
}

}  // namespace
}  // namespace quenlow::kvfile
