/*
 * Turns a command line into one call of a registered command and supplies the message helpers
 * commands share. Main answers help requests itself, looks other names up in the registry and
 * returns the command's own status. Status 2 means the command line was wrong, 1 that the work
 * failed.
 */
#include "backend/storage/kvfile/tools/command.h"

#include <fmt/format.h>
#include <unistd.h>

namespace quenlow::kvfile::tools {

int Usage(const std::string& name, const std::string& args, Io& io) {
  io.err << fmt::format("usage: {} {}{}{}\n", kProgram, name, args.empty() ? "" : " ", args);
  return 2;
}

int Fail(const Error& e, Io& io) {
  io.err << e.message() << "\n";
  return 1;
}

bool ExistsOrReport(const std::string& path, Io& io) {
  if (access(path.c_str(), F_OK) == 0) return true;
  io.err << fmt::format("{}: no such file\n", path);
  return false;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Doubling keeps the output unambiguous: byte 0x01 prints as \x01, while the four characters
    // \x01 print as \\x01.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

int Registry::Main(const std::vector<std::string>& argv, Io& io) const {
  const std::string prog = kProgram;
  auto usage = [&](std::ostream& os) {
    os << "usage: " << prog << " COMMAND ARGS...\n\ncommands:\n";
    for (const auto& [name, c] : commands_) {
      os << fmt::format("  {}{}{}\n      {}\n", name, c.usage.empty() ? "" : " ", c.usage, c.help);
    }
  };
  if (argv.size() < 2) {
    usage(io.err);
    return 2;
  }
  if (argv[1] == "-h" || argv[1] == "--help" || argv[1] == "help") {
    usage(io.out);
    return 0;
  }
  const Command* c = Find(argv[1]);
  if (c == nullptr) {
    io.err << prog << ": unknown command \"" << argv[1] << "\"\n";
    usage(io.err);
    return 2;
  }
  // Drops the program and command names, so args[0] is the database file: {prog, get, f, b, k}
  // becomes {f, b, k}.
  return c->run(std::vector<std::string>(argv.begin() + 2, argv.end()), io);
}

}  // namespace quenlow::kvfile::tools
