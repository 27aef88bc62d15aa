// Cutting a configured command line into a program and its arguments.
//
// Two rule sets exist and the build target picks one: parseWindowsCommand when built for Windows,
// parseUnixCommand (the shell-style rules of platform/shlex) everywhere else. Both are compiled
// and tested on every system; the choice is never made from configuration.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::runner {

struct ProgramAndArgs {
  std::string program;
  std::vector<std::string> args;  // possibly empty
};

// The program word and the argument words of line by the build target's rules. Fails with
// "error parsing command: " and the splitter's text when the shell-style rules reject the line,
// and with "no command contained in '<line>'" when it holds no words.
Result<ProgramAndArgs> SplitCommandAndArgs(std::string_view line);

// The words of line by the shell-style rules, or the splitter's own error.
Result<std::vector<std::string>> parseUnixCommand(std::string_view line);

// The words of line by the Windows rules: a backslash is literal except right before a double
// quote, where the pair is one literal quote; double quotes group (a doubled quote is a literal
// one); Unicode white space outside quotes separates. Never yields an empty word; cannot fail
// (an open quote simply ends with the line, and bytes that are not UTF-8 are kept as they are).
std::vector<std::string> parseWindowsCommand(std::string_view line);

// line without the Unicode white space (the White_Space property) at either end.
std::string_view trimWhiteSpace(std::string_view line);

}  // namespace quenlow::runner
