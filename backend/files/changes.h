// Telling the file layer that files changed, so that descriptions and the search index show the
// change at once instead of after the watcher's event, a refresh or an indexing pass.
//
//   files::PathsChanged({"/srv/users/ann/new.txt", "/srv/users/ann/old-name"});
//
// Every writer of user trees (the file operations of the API) calls this one entry point after it
// changed something. For each OS path given (an entry created, removed, replaced or changed; for a
// directory, with everything under it; both ends of a rename):
//  - the stored descriptions of the path (of everything under it, for a directory), of its parent
//    directory and of the parent's own parent (whose listing shows the parent's time) are
//    dropped, so the next description reads the tree afresh;
//  - the path's own name is brought in step in its parent's index entry, by one look at the path
//    (no read of the parent directory): a new directory is read with everything under it, a gone
//    one leaves with everything under it, and a directory of the index named is read again
//    (name_sync.h). While a watcher runs (watcher.h) this goes through it, so that new
//    directories are watched as well.
// Paths outside the index root, and server temporary files, change nothing.
//
// Thread-safety: may be called from any thread; the index guards itself.
#pragma once

#include <string>
#include <vector>

#include "backend/files/indexing.h"

namespace quenlow::files {

// Applies the changes to index (its stored descriptions and directory entries) before it
// returns.
void ApplyPathChanges(Index& index, const std::vector<std::string>& os_paths);

// ApplyPathChanges on the process-wide root index.
void PathsChanged(const std::vector<std::string>& os_paths);

}  // namespace quenlow::files
