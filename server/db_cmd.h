// `quenlow db [--database FILE] COMMAND ARGS...`: the database tool, with the commands on the
// key-value file and the record-level ones of the database backends.
//
// Thread-safety: run from main.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quenlow::server {

// Runs the command named first in args on database; "help" (or no command) lists them.
int dbCommand(const std::string& database, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err);

}  // namespace quenlow::server
