// Whole-tree operations on operating-system paths: copying and removing a file or a directory
// with everything in it, and renames that refuse to replace or that swap two entries.
//
// None of them ever follows a symbolic link met on the way, the named entry itself included: a
// link is removed as a link, copied as a link (its target text unchanged). Directories are walked
// through descriptors opened without following links, so an entry swapped for a link while the
// walk runs is not followed either. Named pipes, sockets and devices are never opened: a copy
// leaves them out and counts them.
//
// Thread-safety: plain functions without state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error/error.h"

namespace quenlow::fs {

// What a copy made.
struct CopyStats {
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t links = 0;
  uint64_t bytes = 0;
  // Named pipes, sockets and devices left out.
  uint64_t skipped = 0;
};

// Copies the entry at src to dst, which must not exist (EEXIST) and whose parent must. Regular
// files are copied by reflink where the file system offers one, else by copy_file_range(2) (a
// plain read and write between file systems that refuse it). Files and directories keep their
// permission bits (set-user-id and set-group-id dropped) and their access and modification
// times; links keep their times. A directory created by this copy is never copied into itself,
// so a copy into the tree being copied ends. On failure the partial copy stays: callers copy
// to a temporary name and remove it.
Result<CopyStats> CopyTree(const std::string& src, const std::string& dst);

// Copies the content of one open regular file into another open file, from the current offsets
// (reflink first, then copy_file_range, then read and write). Returns the bytes copied.
Result<uint64_t> CopyFileData(int in_fd, int out_fd);

// Removes the entry at path and, for a directory, everything in it. A missing path is ENOENT.
// Stops at the first failure, leaving what was not yet removed.
Error RemoveTree(const std::string& path);

// rename(2) that fails with EEXIST instead of replacing an existing to.
Error RenameNoReplace(const std::string& from, const std::string& to);

// Swaps the entries at a and b in one step (both must exist). ENOTSUP where the file system
// cannot swap.
Error RenameExchange(const std::string& a, const std::string& b);

}  // namespace quenlow::fs
