// Running the independent readers and system tools that tests check output with. Test-only.
// Stateless functions; each call runs its own child process, so they are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::testutil {

// Debian's interpreter by its full path: the one with python3-bcrypt, python3-jwt and friends,
// not whatever python3 comes first on PATH.
inline constexpr const char* kPython = "/usr/bin/python3";

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command did not start or did not exit
  std::string out;  // its standard output
};

// Runs cmd with /bin/sh (append " 2>&1" to capture its errors too).
CommandResult RunCommand(const std::string& cmd);

// Runs a peer command that answers on standard output: its output without trailing newlines,
// or, when it failed, a text no expected answer looks like ("popen failed", "peer failed: ...").
std::string PeerOutput(const std::string& cmd);

// PeerOutput of kPython with args (already quoted for the shell).
std::string Python(const std::string& args);

// s in single quotes for the shell; s holds no single quote.
std::string ShellQuote(std::string_view s);

}  // namespace quenlow::testutil
