/*
 * Counts each call by operation, then passes it to the wrapped tree through FsWrapper. The count
 * goes up before the call, so failed operations are counted too. Calls the wrapped tree makes on
 * itself do not come back through here, so one call from outside adds exactly one.
 */
#include "platform/fs/counting_fs.h"

namespace quenlow::fs {

int64_t CountingFs::Touches() const {
  int64_t total = 0;
  for (int op = 0; op < kNumOps; ++op) {
    // Sums one counter at a time, so calls running in parallel may be only partly included.
    if (op != kRealPath) total += counts_[op].load();
  }
  return total;
}

void CountingFs::Reset() {
  for (auto& c : counts_) c.store(0);
}

Result<FileStat> CountingFs::Stat(std::string_view path) {
  bump(kStat);
  return FsWrapper::Stat(path);
}

Result<FileStat> CountingFs::Lstat(std::string_view path) {
  bump(kLstat);
  return FsWrapper::Lstat(path);
}

Result<std::unique_ptr<File>> CountingFs::Open(std::string_view path) {
  bump(kOpen);
  // Goes to the base's Open, not to this object's OpenFile, so kOpenFile stays unchanged.
  return FsWrapper::Open(path);
}

Result<std::unique_ptr<File>> CountingFs::OpenFile(std::string_view path, int flags,
                                                   FileMode perm) {
  bump(kOpenFile);
  return FsWrapper::OpenFile(path, flags, perm);
}

Error CountingFs::Mkdir(std::string_view path, FileMode perm) {
  bump(kMkdir);
  return FsWrapper::Mkdir(path, perm);
}

Error CountingFs::MkdirAll(std::string_view path, FileMode perm) {
  bump(kMkdirAll);
  return FsWrapper::MkdirAll(path, perm);
}

Error CountingFs::Remove(std::string_view path) {
  bump(kRemove);
  return FsWrapper::Remove(path);
}

Error CountingFs::Rename(std::string_view from, std::string_view to) {
  bump(kRename);
  return FsWrapper::Rename(from, to);
}

Error CountingFs::Chtimes(std::string_view path, Time atime, Time mtime) {
  bump(kChtimes);
  return FsWrapper::Chtimes(path, atime, mtime);
}

Result<std::string> CountingFs::RealPath(std::string_view path) {
  bump(kRealPath);
  return FsWrapper::RealPath(path);
}

}  // namespace quenlow::fs
