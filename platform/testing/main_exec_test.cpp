// The harness's entry as a real program: exit statuses and what reaches standard output and
// standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct Exit {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes ownership of fd and closes it. An error from read ends the loop like the end of the file,
// and the bytes gathered so far are returned.
std::string readAll(int fd) {
  std::string data;
  std::array<char, 4096> buf;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// Runs the fixture program with args; standard error goes to a file so that neither pipe can
// fill up while the other is read.
Exit runFixture(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = HARNESS_FIXTURE;
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  FILE* err_file = tmpfile();
  if (err_file == nullptr) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(err_file), 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading, or readAll would wait for an
  // end of file that cannot come.
  close(out_pipe[1]);
  Exit exit;
  if (rc != 0) {
    close(out_pipe[0]);
    fclose(err_file);
    return exit;
  }
  // The pipe is drained before the wait: a child blocked on a full pipe would not exit, and
  // waitpid would hang.
  exit.out = readAll(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  exit.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // The child wrote through a duplicate that shares this file's offset, so the offset stands after
  // its output until it is set back.
  rewind(err_file);
  // readAll closes what it is given, so it gets a duplicate and fclose keeps the original.
  exit.err = readAll(dup(fileno(err_file)));
  fclose(err_file);
  return exit;
}

TEST(MainExecTest, ExitStatusTellsTheVerdict) {
  Exit all = runFixture({});
  EXPECT_EQ(all.status, 1);
  EXPECT_THAT(all.out, HasSubstr("--- FAIL: TestBad ("));
  EXPECT_THAT(all.out, HasSubstr("    harness_fixture.cpp:"));
  EXPECT_THAT(all.out, HasSubstr(": expected status code 401, got status code 200\n"));
  EXPECT_THAT(all.out, HasSubstr("FAIL\tquenlow/platform/testing/fixture\t"));
  // TestGood and its two sub-scenarios pass and TestBad fails. The leading newline in the expected
  // text keeps "13 passed" from matching.
  EXPECT_THAT(all.out, EndsWith("\n3 passed, 1 failed\n"));

  Exit good = runFixture({"-run", "Good", "-v"});
  EXPECT_EQ(good.status, 0);
  EXPECT_THAT(good.out, HasSubstr("=== RUN   TestGood/first: a, b\n"));
  EXPECT_THAT(good.out, HasSubstr("--- PASS: TestGood/second: c ("));
  EXPECT_THAT(good.out, HasSubstr("ok  \tquenlow/platform/testing/fixture\t"));
  EXPECT_THAT(good.out, Not(HasSubstr("TestBad")));
  EXPECT_THAT(good.out, EndsWith("\n3 passed, 0 failed\n"));
  EXPECT_EQ(good.err, "");

  Exit bad_flag = runFixture({"-parallel"});
  EXPECT_EQ(bad_flag.status, 2);
  EXPECT_EQ(bad_flag.out, "");
  EXPECT_THAT(bad_flag.err, HasSubstr("flag needs an argument: -parallel\nUsage: harness_fixture"));
}

}  // namespace
