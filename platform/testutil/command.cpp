/*
 * Runs shell commands through popen and reads their output up to end of file before pclose
 * collects the exit status, so a command with much output is not left blocked on a full pipe.
 */
#include "platform/testutil/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace quenlow::testutil {

CommandResult RunCommand(const std::string& cmd) {
  CommandResult c;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return c;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
  int st = pclose(p);
  // A shell ended by a signal has no exit code to extract, hence -1.
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

std::string PeerOutput(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The failure text keeps its trailing newlines; only a success is trimmed.
  if (pclose(p) != 0) return "peer failed: " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Python(const std::string& args) {
  return PeerOutput(std::string(kPython) + " " + args);
}

std::string ShellQuote(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace quenlow::testutil
