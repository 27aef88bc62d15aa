// Changing entries of a user's tree on disk so that nothing is ever lost half way: every new
// entry is built under a server temporary name beside its final place (files::TempNames, never
// listed and swept at start) and appears in one rename; an entry that is replaced or removed is
// first renamed aside, so a failure or a crash leaves the old entry, or the new one, whole.
//
// Paths are operating-system paths; the caller has confined them to the user's scope. Nothing
// here follows a symbolic link at the named entry: links are moved, copied and removed as links.
//
// Thread-safety: plain functions without state. Concurrent operations on the same paths are
// resolved by the kernel's renames: each one either happens whole or fails.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/error/error.h"
#include "backend/fileutils/receive.h"  // Receive: a stream put in place
#include "platform/io/io.h"

namespace quenlow::fileutils {

// A new server temporary path in the directory of os_path.
Result<std::string> TempBeside(const std::string& os_path);

// Moves the entry at from to dst (same file system). Without replace, an existing dst is EEXIST
// and nothing changes. With replace, an existing dst (any kind) is swapped out in one step and
// then removed; a failure to remove it is logged and leaves a swept temporary, not an error.
Error Place(const std::string& from, const std::string& dst, bool replace);

// Removes the entry at os_path and all under it: renamed aside at once, then removed; when the
// removal fails part way, what is left is put back under its name and the error returned.
Error Remove(const std::string& os_path);

// Copies the entry at src to dst (fs::CopyTree under a temporary name, then Place). A copy that
// fails removes what it made.
Error Copy(const std::string& src, const std::string& dst, bool replace);

// Moves src to dst: one rename on one file system; across file systems a Copy, then src removed.
Error Move(const std::string& src, const std::string& dst, bool replace);

}  // namespace quenlow::fileutils
