/*
 * Fills the program's own report types from the kernel's stat, statx and statfs structures, and
 * converts times both ways. The path-based calls refuse a NUL byte, make the system call and turn
 * a failure into an Error carrying errno. The converters only reshape data already fetched, so
 * they cannot fail.
 */
#include "platform/fs/os_stat.h"

#include <sys/statfs.h>

#include <cerrno>

#include "platform/fs/path.h"

namespace quenlow::fs {

Time FromTimespec(const struct timespec& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.tv_sec) +
                                                         std::chrono::nanoseconds(ts.tv_nsec)));
}

struct timespec ToTimespec(Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts {};
  // Division truncates toward zero: -1500000000 ns gives -1 s and -500000000 ns, which the step
  // below turns into -2 s and 500000000 ns.
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {  // floor toward minus infinity for times before 1970
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// The name comes from the caller because struct stat holds none; birth_time keeps its default, as
// there is none to copy either.
FileStat FromStat(std::string name, const struct stat& st) {
  FileStat info;
  info.name = std::move(name);
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = FromUnixMode(st.st_mode);
  info.mod_time = FromTimespec(st.st_mtim);
  return info;
}

FileStat FromStatx(std::string name, const struct statx& sx) {
  FileStat info;
  info.name = std::move(name);
  info.size = static_cast<int64_t>(sx.stx_size);
  info.mode = FromUnixMode(sx.stx_mode);
  info.mod_time = FromTimespec({static_cast<time_t>(sx.stx_mtime.tv_sec),
                                static_cast<long>(sx.stx_mtime.tv_nsec)});
  // Asking for the birth time does not guarantee it; the mask tells whether the kernel filled it
  // in.
  if (sx.stx_mask & STATX_BTIME) {
    info.birth_time = FromTimespec({static_cast<time_t>(sx.stx_btime.tv_sec),
                                    static_cast<long>(sx.stx_btime.tv_nsec)});
  }
  return info;
}

int StatxOf(int dirfd, const char* path, int flags, struct statx& sx) {
  return ::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx);
}

Result<FileStat> OsStat(std::string_view os_path) {
  std::string p(os_path);
  // c_str() would end at the NUL, so "a\0b" would silently report on "a".
  if (p.find('\0') != std::string::npos) return Error::Os(EINVAL, "stat", p);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return Error::Os(errno, "stat", p);
  // Links are followed for the data, but the name remains that of the path asked for.
  return FromStat(Base(p), st);
}

Result<DiskStats> StatFilesystem(std::string_view os_path) {
  std::string p(os_path);
  if (p.find('\0') != std::string::npos) return Error::Os(EINVAL, "statfs", p);
  struct statfs sf;
  if (::statfs(p.c_str(), &sf) != 0) return Error::Os(errno, "statfs", p);
  DiskStats ds;
  ds.total_blocks = static_cast<uint64_t>(sf.f_blocks);
  ds.free_blocks = static_cast<uint64_t>(sf.f_bfree);
  ds.block_size = static_cast<uint64_t>(sf.f_bsize);
  return ds;
}

}  // namespace quenlow::fs
