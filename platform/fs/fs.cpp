/*
 * Holds the default RealPath, the whole-file helpers and the errno classifiers, all written
 * against the Fs and File interfaces so they serve any tree. Each helper opens a handle, does its
 * work and passes on the first error it meets.
 */
#include "platform/fs/fs.h"

#include <algorithm>
#include <cerrno>

namespace quenlow::fs {

Result<std::string> Fs::RealPath(std::string_view path) {
  return Error::Os(ENOTSUP, "realpath", std::string(path));
}

Result<std::string> ReadFile(Fs& fs, std::string_view path) {
  Result<std::unique_ptr<File>> f = fs.Open(path);
  if (!f.ok()) return f.error();
  Result<std::string> data = io::ReadAll(**f);
  // Closed before either result is checked, so a failed read also releases the handle; the read
  // error takes precedence.
  Error close_err = (*f)->Close();
  if (!data.ok()) return data.error();
  if (!close_err.ok()) return close_err;
  return data;
}

Error WriteFile(Fs& fs, std::string_view path, std::string_view data, FileMode perm) {
  Result<std::unique_ptr<File>> f = fs.OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!f.ok()) return f.error();
  Error write_err = (*f)->Write(data);
  Error close_err = (*f)->Close();
  // A close error counts as a failed write. Data already written stays in the file on failure.
  return !write_err.ok() ? write_err : close_err;
}

Result<std::vector<FileStat>> ReadDir(Fs& fs, std::string_view path) {
  Result<std::unique_ptr<File>> f = fs.Open(path);
  if (!f.ok()) return f.error();
  Result<std::vector<FileStat>> entries = (*f)->ReadDir(-1);
  if (!entries.ok()) return entries.error();
  // The tree's own order may differ, so sorting gives callers the same list everywhere.
  std::sort(entries->begin(), entries->end(),
            [](const FileStat& a, const FileStat& b) { return a.name < b.name; });
  return entries;
}

bool IsNotExist(const Error& err) { return err.Errno() == ENOENT; }

bool IsExist(const Error& err) { return err.Errno() == EEXIST || err.Errno() == ENOTEMPTY; }

bool IsPermission(const Error& err) { return err.Errno() == EACCES || err.Errno() == EPERM; }

}  // namespace quenlow::fs
