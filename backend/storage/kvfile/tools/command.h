// The subcommands of the database tool, `quenlow db [--database FILE] COMMAND ARGS...`. Each
// package that adds commands (the database backends add record-level ones) provides a function
// that registers them, and the program calls every such function: adding a command never
// touches the dispatcher. Every command works on the one database file the program names.
//
// Thread-safety: a Registry is filled once at start-up and then only read.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::kvfile::tools {

struct Io {
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::string name;
  std::string usage;  // the arguments after the command name, e.g. "BUCKET... KEY"
  std::string help;   // one line
  // Runs with the database file first, then the arguments after the command name; returns the
  // exit status.
  std::function<int(const std::vector<std::string>& args, Io& io)> run;
};

class Registry {
 public:
  void Add(Command c) { commands_[c.name] = std::move(c); }
  const Command* Find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, Command>& all() const { return commands_; }

  // Dispatches argv: the program name, the command name, the database file and the command's
  // arguments. Runs the named command, or prints usage (status 2); "help", "-h" and "--help"
  // print it on out (status 0) and need no file.
  int Main(const std::vector<std::string>& argv, Io& io) const;

 private:
  std::map<std::string, Command> commands_;
};

// The file-level commands: check, buckets, dump, get, put, delete, stats.
void RegisterFileCommands(Registry& r);

// The program's name in usage lines.
inline constexpr char kProgram[] = "quenlow db [--database FILE]";

// Prints the usage line of a command, "usage: quenlow db [--database FILE] NAME ARGS"; returns
// status 2.
int Usage(const std::string& name, const std::string& args, Io& io);

// Prints the error's message; returns status 1.
int Fail(const Error& e, Io& io);

// Whether the file at path exists; when it does not, says so ("PATH: no such file"). Commands
// check first so that a mistyped path does not leave a stray empty database behind.
bool ExistsOrReport(const std::string& path, Io& io);

// Renders bytes for people: printable ASCII as is (a backslash doubled), other bytes as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace quenlow::kvfile::tools
