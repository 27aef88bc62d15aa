// Program search on the executable search path.
//
// A name without "/" is looked for in each directory of a PATH-style list (colon separated; an
// empty entry is the current directory, as in the shell; an empty list finds nothing); a name with
// "/" is tried as a path. A candidate is accepted when it is a regular file (after following links)
// with an execute bit set. The first accepted candidate is the result.
//
// Errors: a name not found on the list wraps ErrNotFound and reads
// "\"NAME\": executable file not found in $PATH"; a path that cannot be used reads
// "\"PATH\": " followed by the reason (the stat failure, "is a directory" or "permission denied").
//
// Thread-safety: LookPath(name) reads PATH from the process environment, which must not be
// changed while it runs; otherwise these functions share nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::proc {

// The error wrapped by every failed search on the list.
extern const Error ErrNotFound;

// The path of the program name, searched on the process's PATH.
Result<std::string> LookPath(std::string_view name);

// The path of the program name, searched on path_list.
Result<std::string> LookPathIn(std::string_view name, std::string_view path_list);

}  // namespace quenlow::proc
