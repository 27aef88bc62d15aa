/*
 * Runs a program to its end and times it from just before the spawn until the child has been
 * reaped, so process start-up is part of the figure.
 */
#include "bench/files/time_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace quenlow::bench {

std::optional<double> TimeProgram(const std::vector<std::string>& argv, int max_ok_status) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the argument list by this null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // A signal may interrupt the wait. Trying again keeps the time from being taken before the child
  // has ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > max_ok_status) return std::nullopt;
  return secs;
}

}  // namespace quenlow::bench
