// Environments of child processes and shell-style variable references.
//
// An environment is a list of "NAME=value" entries. Expand replaces the references $NAME and
// ${NAME} in a text, where NAME is a shell identifier (a letter or underscore, then letters,
// digits and underscores). A "$" that does not start such a reference (for example "$5", "$$",
// "${}", "${a-b}" or an unclosed "${") is kept as written. The value comes from a lookup given by
// the caller; ExpandEnv looks names up in the process environment, where an unset name gives "".
//
// Thread-safety: pure functions, except that Environ and ExpandEnv read the process
// environment, which must not be changed (setenv, putenv) while they run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::proc {

// The process environment as a list of entries.
std::vector<std::string> Environ();

// env with every name kept once: an entry for a name already seen replaces the earlier value in
// its place, so later entries take precedence. Entries without "=" are kept as they are.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env);

// text with every variable reference replaced by lookup(name).
std::string Expand(std::string_view text,
                   const std::function<std::string(std::string_view name)>& lookup);

// Expand with the process environment as lookup.
std::string ExpandEnv(std::string_view text);

}  // namespace quenlow::proc
