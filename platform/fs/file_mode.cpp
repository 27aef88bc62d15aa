/*
 * Translates between the portable FileMode layout and the mode bits of POSIX, and renders a
 * FileMode as text. The permission bits have the same positions in both; type and special bits are
 * mapped one by one.
 */
#include "platform/fs/file_mode.h"

#include <sys/stat.h>

namespace quenlow::fs {

std::string FileMode::String() const {
  static constexpr char kFlags[] = "dalTLDpSugct?";
  static constexpr char kRwx[] = "rwxrwxrwx";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    // Letter i belongs to bit 31 - i: 'd' is bit 31 and '?' is bit 19, so kFlags must keep the
    // order of the kMode constants.
    if (bits_ & (1u << (31 - i))) out.push_back(kFlags[i]);
  }
  if (out.empty()) out.push_back('-');
  for (int i = 0; i < 9; ++i) out.push_back((bits_ & (1u << (8 - i))) ? kRwx[i] : '-');
  return out;
}

FileMode FromUnixMode(mode_t mode) {
  FileMode m = static_cast<uint32_t>(mode & 0777);
  switch (mode & S_IFMT) {
    case S_IFREG:
      break;
    case S_IFDIR:
      m = m | kModeDir;
      break;
    case S_IFLNK:
      m = m | kModeSymlink;
      break;
    case S_IFIFO:
      m = m | kModeNamedPipe;
      break;
    case S_IFSOCK:
      m = m | kModeSocket;
      break;
    case S_IFBLK:
      m = m | kModeDevice;
      break;
    case S_IFCHR:
      m = m | kModeDevice | kModeCharDevice;
      break;
    default:
      m = m | kModeIrregular;
      break;
  }
  if (mode & S_ISUID) m = m | kModeSetuid;
  if (mode & S_ISGID) m = m | kModeSetgid;
  if (mode & S_ISVTX) m = m | kModeSticky;
  return m;
}

// Type bits are dropped: kModeDir | kModeSticky | 0777 becomes 01777.
mode_t ToUnixPerm(FileMode mode) {
  mode_t out = static_cast<mode_t>(mode.Perm().bits());
  if (mode.Has(kModeSetuid)) out |= S_ISUID;
  if (mode.Has(kModeSetgid)) out |= S_ISGID;
  if (mode.Has(kModeSticky)) out |= S_ISVTX;
  return out;
}

}  // namespace quenlow::fs
