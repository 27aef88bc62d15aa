// Direct reports from the operating system on OS paths, outside any file tree: for the few places
// that must look at the host itself (sizes at an absolute path, the statistics of a file system).
//
// Thread-safety: plain functions without state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/fs/fs.h"

namespace quenlow::fs {

// A report made from stat(2) data under the given name.
FileStat FromStat(std::string name, const struct stat& st);
// The same from statx(2) data, with the birth time when the file system gave one.
FileStat FromStatx(std::string name, const struct statx& sx);
// statx(2) of path under dirfd with flags (AT_SYMLINK_NOFOLLOW for the link itself), asking for
// the basic report and the birth time. -1 with errno set when it fails.
int StatxOf(int dirfd, const char* path, int flags, struct statx& sx);

// stat(2) of an OS path (links followed); the name is the path's last element.
Result<FileStat> OsStat(std::string_view os_path);

// The statistics of the file system that holds a path, as statfs(2) gives them.
struct DiskStats {
  uint64_t total_blocks = 0;
  // Every free block, including those reserved for the administrator.
  uint64_t free_blocks = 0;
  uint64_t block_size = 0;
};
Result<DiskStats> StatFilesystem(std::string_view os_path);

// Converts between Time and timespec.
Time FromTimespec(const struct timespec& ts);
struct timespec ToTimespec(Time t);

}  // namespace quenlow::fs
