/*
 * Runs the database tool inside this program: it rebuilds the argument list the tool expects,
 * registers the file and record commands, and returns the tool's exit status.
 */
#include "server/db_cmd.h"

#include "backend/storage/database/tools/record_commands.h"
#include "backend/storage/kvfile/tools/command.h"

namespace quenlow::server {

int dbCommand(const std::string& database, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err) {
  // The commands take the file first; here it comes from --database.
  std::vector<std::string> argv{kvfile::tools::kProgram};
  // With args {X, a} and the database q.db, argv becomes the program name, X, q.db, a. Without
  // args it stays the program name alone.
  if (!args.empty()) {
    argv.push_back(args[0]);
    // The help words take no file, so the path would be a stray argument to them.
    if (args[0] != "help" && args[0] != "-h" && args[0] != "--help") argv.push_back(database);
    argv.insert(argv.end(), args.begin() + 1, args.end());
  }
  kvfile::tools::Registry registry;
  kvfile::tools::RegisterFileCommands(registry);
  database::tools::RegisterRecordCommands(registry, in);
  kvfile::tools::Io io{out, err};
  return registry.Main(argv, io);
}

}  // namespace quenlow::server
