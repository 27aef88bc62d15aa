// OsFs: a file tree rooted at a directory of the operating system's file system.
//
// Every tree path is cleaned as if it began with "/" and then placed under the root, so ".."
// can never climb above the root: with the root /srv/ann, "/../../etc/passwd" is
// /srv/ann/etc/passwd. Symbolic links inside the tree are followed by the OS as usual. A path
// holding a NUL byte is refused with EINVAL. Reports name a file by the last element of its OS
// path (so the tree's root "/" is reported under the root directory's own name).
//
// Thread-safety: OsFs holds only its root; any number of threads may use it at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"

namespace quenlow::fs {

class OsFs final : public Fs {
 public:
  // root is used as given (cleaned); a relative root is relative to the working directory.
  explicit OsFs(std::string_view root);

  const std::string& root() const { return root_; }

  std::string_view Name() const override { return "OsFs"; }
  Result<FileStat> Stat(std::string_view path) override;
  bool HasLstat() const override { return true; }
  Result<FileStat> Lstat(std::string_view path) override;
  Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags, FileMode perm) override;
  Error Mkdir(std::string_view path, FileMode perm) override;
  Error MkdirAll(std::string_view path, FileMode perm) override;
  Error Remove(std::string_view path) override;
  Error Rename(std::string_view from, std::string_view to) override;
  Error Chtimes(std::string_view path, Time atime, Time mtime) override;
  // The root joined with the cleaned path.
  Result<std::string> RealPath(std::string_view path) override;

 private:
  // The OS path of a tree path; EINVAL (reported under op) for a path with a NUL byte.
  Result<std::string> resolve(std::string_view op, std::string_view path) const;

  std::string root_;
};

}  // namespace quenlow::fs
