// Telling the file layer that files changed, so that descriptions and the search index show the
// change at once instead of after a refresh or an indexing pass.
//
//   files::PathsChanged({"/srv/users/ann/new.txt", "/srv/users/ann/old-name"});
//
// Every writer of user trees (the file operations of the API, a watcher of the tree) calls this
// one entry point after it changed something. For each OS path given (an entry created, removed,
// replaced or changed; for a directory, with everything under it):
//  - the stored descriptions of the path, of everything under it and of its parent directory are
//    dropped, so the next description reads the tree afresh;
//  - the index's entries for the path and everything under it are rebuilt from the tree (removed
//    when the path is gone), and the parent's list of file names is read again.
// Paths outside the index root, and server temporary files, change nothing.
//
// Thread-safety: may be called from any thread; the index guards itself.
#pragma once

#include <string>
#include <vector>

#include "backend/files/indexing.h"

namespace quenlow::files {

// Applies the changes to index (its stored descriptions and directory entries).
void ApplyPathChanges(Index& index, const std::vector<std::string>& os_paths);

// ApplyPathChanges on the process-wide root index.
void PathsChanged(const std::vector<std::string>& os_paths);

}  // namespace quenlow::files
