// The subcommands of quenlow-db. Each package that adds commands (the record store adds
// record-level ones) provides a function that registers them, and main calls every such
// function: adding a command never touches the dispatcher.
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
  std::string usage;  // the arguments, e.g. "FILE BUCKET... KEY"
  std::string help;   // one line
  // Runs with the arguments after the command name; returns the exit status.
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

  // Dispatches argv (program name first): runs the named command, or prints usage (status 2).
  int Main(const std::vector<std::string>& argv, Io& io) const;

 private:
  std::map<std::string, Command> commands_;
};

// The file-level commands: check, buckets, dump, get, put, delete, stats.
void RegisterFileCommands(Registry& r);

// Prints the usage line of a command, "usage: quenlow-db NAME ARGS"; returns status 2.
int Usage(const std::string& name, const std::string& args, Io& io);

// Prints the error's message; returns status 1.
int Fail(const Error& e, Io& io);

// Whether the file at path exists; when it does not, says so ("PATH: no such file"). Commands
// check first so that a mistyped path does not leave a stray empty database behind.
bool ExistsOrReport(const std::string& path, Io& io);

// Renders bytes for people: printable ASCII as is (a backslash doubled), other bytes as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace quenlow::kvfile::tools
