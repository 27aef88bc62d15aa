/*
 * Opens a path, then checks the mode reported by the open handle before giving the handle out with
 * its size. If a check fails, the unique_ptr closes over the handle's lifetime and releases it on
 * return.
 */
#include "platform/fs/open_regular.h"

#include <fcntl.h>

#include <cerrno>

namespace quenlow::fs {
namespace {

Error notRegular(const std::string& path) {
  return Error::WithMessage("open " + path + ": not a regular file", ErrNotRegular);
}

Result<std::unique_ptr<File>> openContent(Fs& tree, const std::string& path, FileMode described) {
  if (described.IsRegular()) {
    Result<std::unique_ptr<File>> file = tree.OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    // ELOOP can mean that a link now stands at path, so the Stat route below, which follows links,
    // takes over.
    if (file.ok() || file.error().Errno() != ELOOP) return file;
  }
  Result<FileStat> info = tree.Stat(path);
  if (!info.ok()) return info.error();
  if (!info->mode.IsRegular()) return notRegular(path);
  return tree.OpenFile(path, O_RDONLY | O_NONBLOCK, 0);
}

}  // namespace

Result<OpenedRegular> OpenRegular(Fs& tree, const std::string& path, FileMode described) {
  Result<std::unique_ptr<File>> file = openContent(tree, path, described);
  if (!file.ok()) return file.error();
  Result<FileStat> opened = (*file)->Stat();
  if (!opened.ok()) return opened.error();
  if (!opened->mode.IsRegular()) return notRegular(path);
  return OpenedRegular{std::move(*file), opened->size};
}

}  // namespace quenlow::fs
