/*
 * Builds the words to run from a hook's command line, either by appending the whole line to a
 * shell prefix or by cutting it and checking that its program exists.
 */
#include "backend/runner/parser.h"

#include "backend/runner/commands.h"
#include "platform/proc/lookpath.h"

namespace quenlow::runner {

Result<std::vector<std::string>> parseCommandWithShell(const std::vector<std::string>& shell,
                                                       std::string_view raw) {
  if (!shell.empty()) {
    std::vector<std::string> words = shell;
    words.emplace_back(raw);
    return words;
  }
  Result<ProgramAndArgs> split = SplitCommandAndArgs(raw);
  if (!split.ok()) return split.error();
  // The path found is dropped: the search serves to fail early, before anything is started.
  if (Result<std::string> found = proc::LookPath(split->program); !found.ok()) {
    return found.error();
  }
  std::vector<std::string> words;
  words.reserve(split->args.size() + 1);
  words.push_back(std::move(split->program));
  for (std::string& a : split->args) words.push_back(std::move(a));
  return words;
}

Result<std::vector<std::string>> ParseCommand(const settings::Settings& s, std::string_view raw) {
  // Lets an unset Shell take the same path as an empty one.
  static const std::vector<std::string> kNoShell;
  return parseCommandWithShell(s.Shell.has_value() ? *s.Shell : kNoShell, raw);
}

}  // namespace quenlow::runner
