// One read of a directory of an index's tree, in the form Index::putDirectory stores.
//
// Hidden entries are kept; the server's temporary files (temp_names.h) are left out. Symbolic links are files of their directory, never followed, and a
// directory other than the root that has been swapped for a link is not read through it. Names
// that contain ";" cannot be represented in Directory::Files: they are left out and counted.
//
// Thread-safety: a plain function; any number of threads may read at once.
#pragma once

#include <string>
#include <string_view>

#include "backend/files/indexing.h"
#include "platform/error/error.h"

namespace quenlow::files {

// Reads the directory of key under root. Fails with the OS error when it cannot be opened
// (ENOENT or ENOTDIR when it is gone or no longer a directory); an error while reading its
// entries keeps what was read.
Result<DirectoryListing> readDirectory(std::string_view root, std::string_view key);

// Whether err says that a path is gone (or is no longer a directory).
bool isGone(const Error& err);

}  // namespace quenlow::files
