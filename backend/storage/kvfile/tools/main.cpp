// quenlow-db: inspects and edits a Quenlow database file.
#include <iostream>
#include <string>
#include <vector>

#include "backend/storage/database/tools/record_commands.h"
#include "backend/storage/kvfile/tools/command.h"

// Registration must come before Main, which only reads the registry. Names share one map, so a
// command added later replaces an earlier one of the same name.
int main(int argc, char** argv) {
  quenlow::kvfile::tools::Registry registry;
  quenlow::kvfile::tools::RegisterFileCommands(registry);
  quenlow::database::tools::RegisterRecordCommands(registry);
  quenlow::kvfile::tools::Io io{std::cout, std::cerr};
  return registry.Main(std::vector<std::string>(argv, argv + argc), io);
}
