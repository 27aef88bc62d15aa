// Bringing the entries of an index in step with single names that changed, without reading their
// directories again: each changed path is looked at by itself (lstat) and its name added to,
// kept in or removed from its directory's entry (Index::putNames). A directory new to the entry
// is read with everything below it (tree_sync.h); one that went leaves with everything below it.
// So a change to one file of a large directory costs one lstat, not a read of the directory.
//
// Thread-safety: any number of threads may sync one index at once; the writers of one name take
// turns (Index::lockNames), so that a name looked at later is never stored before one looked at
// earlier, while writers of other names (uploads side by side into one folder) go on at once. A
// DirectoryWatches given is called from those threads.
#pragma once

#include <string>
#include <vector>

#include "backend/files/indexing.h"
#include "backend/files/tree_sync.h"

namespace quenlow::files {

// What to do with a named directory that keeps its entry.
enum class KnownDirectories {
  kLeave,     // its own changes are reported by themselves (the watcher's events)
  kReadAgain  // it changed as a whole (an operation of this system named it)
};

// Brings the names (of entries inside the directory of key dir) in step with the disk. Server
// temporary names change nothing. The directory is read again instead when a name cannot be
// kept in its entry (it holds ";"), when it has no entry, or when so many of its names changed
// that one read costs less than looking at each.
void syncNames(Index& index, const std::string& dir, std::vector<std::string> names,
               DirectoryWatches* watches, KnownDirectories known);

// After an operation of this system changed the paths of keys (entries created, removed or
// replaced; a directory with everything below it): each key's name is brought in step in its
// directory, a directory of the index named by a key is read again, and a key below directories
// new to the index brings in the highest of them, read with everything below it. Does nothing
// to an index that has never been filled (no entry for its root).
void syncPaths(Index& index, const std::vector<std::string>& keys,
               DirectoryWatches* watches = nullptr);

}  // namespace quenlow::files
