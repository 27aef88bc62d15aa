/*
 * Spawns a Python script with pipes on its standard input and output, reads one line from it as
 * the port, and builds the URL from that. The write end of the input pipe stays open for the
 * object's life, because closing it is the signal to stop.
 */
#include "platform/testutil/script_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testutil/command.h"

extern char** environ;

namespace quenlow::testutil {

// The close must come first: the script ends on end of input, so waiting before it would hang.
ScriptServer::~ScriptServer() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string ScriptServer::Start(const std::string& script, const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (pipe(in) != 0) return "pipe failed";
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return "pipe failed";
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kPython));
  argv.push_back(const_cast<char*>(script.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Without this the script would hold its own input open and never see it end.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // Once the parent's copy is gone, a script that exits without printing ends the read loop below.
  close(out[1]);
  stdin_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return std::string("cannot start ") + kPython;
  }
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.empty()) return script + " printed no port";
  url_ = "http://127.0.0.1:" + line;
  return "";
}

}  // namespace quenlow::testutil
