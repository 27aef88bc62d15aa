// File trees: the one way the system reaches files.
//
// An Fs names files by slash-separated paths inside the tree. Every implementation cleans a path
// before use and treats it as rooted at the tree's root ("a/b", "/a/b" and "/x/../a/b/" name the
// same file), so no path can name anything above the root. Failures are OS errors made with
// Error::Os(errno, op, path): the errno says what went wrong (ENOENT, EEXIST, ENOTDIR, EISDIR,
// EACCES, ...) whichever tree produced it, op is the operation ("stat", "open", "mkdir", ...)
// and path the path as the caller gave it.
//
// Thread-safety: every Fs implementation may be used from many threads at once. A File handle is
// for one thread at a time.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/fs/file_mode.h"
#include "platform/io/io.h"

namespace quenlow::fs {

// Points in time with nanoseconds (system_clock counts nanoseconds on Linux).
using Time = std::chrono::system_clock::time_point;

// A report on one file, as stat(2) gives it (not to be confused with files::FileInfo, the
// description the file layer builds from it).
struct FileStat {
  // The last element of the path (the root of an in-memory tree is named "").
  std::string name;
  // Length in bytes for regular files; tree-dependent for the rest.
  int64_t size = 0;
  FileMode mode;
  Time mod_time;
  // When the file was made, where the tree reports it (statx's birth time); the epoch otherwise.
  Time birth_time{};

  bool IsDir() const { return mode.IsDir(); }
};

enum class Whence { kStart, kCurrent, kEnd };

// An open file or directory. Destroying the handle closes it. Every operation on a closed handle
// fails with EBADF. Reading a directory with Read fails with EISDIR; writing a handle opened
// without write access fails with EBADF.
class File : public io::Reader, public io::Writer {
 public:
  ~File() override = default;

  // The path this handle was opened with.
  virtual const std::string& Name() const = 0;

  // Reads from the current offset; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n) override = 0;
  // Reads up to n bytes at off without moving the offset; fewer than n only at the end of file.
  virtual Result<size_t> ReadAt(char* buf, size_t n, int64_t off) = 0;
  // Moves the offset; returns the new offset from the start. A negative result is EINVAL.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  // Writes all of data at the current offset (at the end when opened with O_APPEND).
  Error Write(std::string_view data) override = 0;
  // Cuts or extends the file to size bytes.
  virtual Error Truncate(int64_t size) = 0;

  // The report on the open file (it stays valid after the path was removed or renamed).
  virtual Result<FileStat> Stat() = 0;

  // Directory entries without "." and "..", each reported without following symbolic links.
  // n > 0: at most n further entries, an empty list once all were given; n <= 0: all remaining
  // entries. The order is the tree's own (MemFs: ascending byte order of names). ENOTDIR for a
  // file.
  virtual Result<std::vector<FileStat>> ReadDir(int n) = 0;
  // The same, names only.
  virtual Result<std::vector<std::string>> ReadDirNames(int n) = 0;

  // Releases the handle; a second Close fails with EBADF.
  virtual Error Close() = 0;
};

class Fs {
 public:
  virtual ~Fs() = default;

  // A short name of the implementation ("OsFs", "MemFs"), for logs.
  virtual std::string_view Name() const = 0;

  // The report on path, following symbolic links.
  virtual Result<FileStat> Stat(std::string_view path) = 0;
  // Whether Lstat reports links themselves; when false Lstat is Stat.
  virtual bool HasLstat() const { return false; }
  // The report on path without following a final symbolic link.
  virtual Result<FileStat> Lstat(std::string_view path) { return Stat(path); }

  // Opens a file or directory for reading.
  virtual Result<std::unique_ptr<File>> Open(std::string_view path) {
    return OpenFile(path, O_RDONLY, 0);
  }
  // Opens with open(2) flags (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, O_APPEND);
  // perm is the permission of a file that O_CREAT creates.
  virtual Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags,
                                                 FileMode perm) = 0;

  // Creates one directory; its parent must exist.
  virtual Error Mkdir(std::string_view path, FileMode perm) = 0;
  // Creates a directory and every missing parent; success when it already is a directory,
  // ENOTDIR when it or a parent is something else.
  virtual Error MkdirAll(std::string_view path, FileMode perm) = 0;
  // Removes a file or an empty directory. The tree's root cannot be removed (EBUSY).
  virtual Error Remove(std::string_view path) = 0;
  // Renames (and moves) from over to, replacing a file or empty directory at to, as rename(2).
  virtual Error Rename(std::string_view from, std::string_view to) = 0;
  // Sets the access and modification times.
  virtual Error Chtimes(std::string_view path, Time atime, Time mtime) = 0;

  // The operating-system path of path, for trees that have one; otherwise an ENOTSUP error, and
  // callers use the tree path itself.
  virtual Result<std::string> RealPath(std::string_view path);
};

// Whole-file helpers.
// The whole content of the file at path (for bounded files only).
Result<std::string> ReadFile(Fs& fs, std::string_view path);
// Creates or truncates path and writes data into it.
Error WriteFile(Fs& fs, std::string_view path, std::string_view data, FileMode perm = 0644);
// All entries of the directory at path (links not followed), sorted by name in ascending byte
// order.
Result<std::vector<FileStat>> ReadDir(Fs& fs, std::string_view path);

// Classification of errors by the errno they carry directly (wraps made with Wrapf hide it, as
// they are meant to).
bool IsNotExist(const Error& err);    // ENOENT
bool IsExist(const Error& err);       // EEXIST, ENOTEMPTY
bool IsPermission(const Error& err);  // EACCES, EPERM

}  // namespace quenlow::fs
