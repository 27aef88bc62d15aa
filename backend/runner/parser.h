// Turning a configured hook command line into the words to run.
//
// With a shell prefix (for example {"/bin/sh", "-c"}) the line is not cut: the result is the
// prefix followed by the whole line as one word, for the shell to interpret, and no program search
// takes place. Without one the line is cut by SplitCommandAndArgs and the program word must be
// found by the launcher's program search (proc::LookPath); the word itself stays as written.
//
// Thread-safety: reads the process's PATH, which must not change meanwhile; otherwise pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/settings/settings.h"
#include "platform/error/error.h"

namespace quenlow::runner {

// The words of raw under the settings' shell prefix (their Shell list; unset or empty: none).
// Never empty on success.
Result<std::vector<std::string>> ParseCommand(const settings::Settings& s, std::string_view raw);

// The words of raw under the shell prefix shell (empty: none). Never empty on success.
Result<std::vector<std::string>> parseCommandWithShell(const std::vector<std::string>& shell,
                                                       std::string_view raw);

}  // namespace quenlow::runner
