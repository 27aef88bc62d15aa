// MemFs: a file tree held in memory, for tests and for the built-in scenario checks.
//
// It behaves like OsFs wherever both can: the same path cleaning (".." never climbs above the
// root), the same errno values for the same faults (ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY,
// EBADF, EINVAL, EBUSY), directories listed in ascending byte order of names. It has no symbolic
// links (so Lstat is Stat) and no OS path (RealPath fails with ENOTSUP). The root directory is
// named "". Permission bits are kept and reported but not enforced, and there is no umask.
// Modification times are set by writes and by creating or removing entries, and by Chtimes.
// Directories report size 0.
//
// Thread-safety: one reader/writer lock guards the whole tree, so any number of threads may use
// the tree and its open files at once (each File handle still by one thread at a time). Open
// handles keep their file alive after it is removed, and stay valid after the MemFs is destroyed.
#pragma once

#include <memory>
#include <string_view>

#include "platform/fs/fs.h"

namespace quenlow::fs {

class MemFs final : public Fs {
 public:
  MemFs();
  MemFs(const MemFs&) = delete;
  MemFs& operator=(const MemFs&) = delete;

  std::string_view Name() const override { return "MemFs"; }
  Result<FileStat> Stat(std::string_view path) override;
  Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags, FileMode perm) override;
  Error Mkdir(std::string_view path, FileMode perm) override;
  Error MkdirAll(std::string_view path, FileMode perm) override;
  Error Remove(std::string_view path) override;
  Error Rename(std::string_view from, std::string_view to) override;
  Error Chtimes(std::string_view path, Time atime, Time mtime) override;

  struct State;  // the tree and its lock, shared with open handles

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quenlow::fs
