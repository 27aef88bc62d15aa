// FileMode: a file's type and permission bits in one 32-bit word, laid out like Go's fs.FileMode
// so that reports from every file tree (and the JSON or log text made from them) agree.
//
// The type bits sit at the top of the word, the nine permission bits at the bottom. A regular
// file has no type bit set. FileMode is a plain value; it is safe to share between threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quenlow::fs {

class FileMode {
 public:
  constexpr FileMode() = default;
  // Implicit so that permission literals read naturally: OpenFile(p, flags, 0644).
  constexpr FileMode(uint32_t bits) : bits_(bits) {}  // NOLINT(google-explicit-constructor)

  constexpr uint32_t bits() const { return bits_; }

  constexpr bool IsDir() const;
  // No type bit set.
  constexpr bool IsRegular() const;
  // Whether any bit of flags is set.
  constexpr bool Has(FileMode flags) const { return (bits_ & flags.bits_) != 0; }
  // Only the permission bits / only the type bits.
  constexpr FileMode Perm() const;
  constexpr FileMode Type() const;

  // Go's rendering: one letter per set flag ("dalTLDpSugct?"), or "-" when none, then "rwxrwxrwx"
  // with "-" for clear bits. A directory with 0755 is "drwxr-xr-x".
  std::string String() const;

  friend constexpr FileMode operator|(FileMode a, FileMode b) { return a.bits_ | b.bits_; }
  friend constexpr FileMode operator&(FileMode a, FileMode b) { return a.bits_ & b.bits_; }
  friend constexpr FileMode operator~(FileMode a) { return ~a.bits_; }
  friend constexpr bool operator==(const FileMode&, const FileMode&) = default;

 private:
  uint32_t bits_ = 0;
};

inline constexpr FileMode kModeDir = 1u << 31;
inline constexpr FileMode kModeAppend = 1u << 30;
inline constexpr FileMode kModeExclusive = 1u << 29;
inline constexpr FileMode kModeTemporary = 1u << 28;
inline constexpr FileMode kModeSymlink = 1u << 27;
inline constexpr FileMode kModeDevice = 1u << 26;
inline constexpr FileMode kModeNamedPipe = 1u << 25;
inline constexpr FileMode kModeSocket = 1u << 24;
inline constexpr FileMode kModeSetuid = 1u << 23;
inline constexpr FileMode kModeSetgid = 1u << 22;
inline constexpr FileMode kModeCharDevice = 1u << 21;
inline constexpr FileMode kModeSticky = 1u << 20;
inline constexpr FileMode kModeIrregular = 1u << 19;

inline constexpr FileMode kModeType = kModeDir | kModeSymlink | kModeNamedPipe | kModeSocket |
                                      kModeDevice | kModeCharDevice | kModeIrregular;
inline constexpr FileMode kModePerm = 0777;

constexpr bool FileMode::IsDir() const { return Has(kModeDir); }
constexpr bool FileMode::IsRegular() const { return !Has(kModeType); }
constexpr FileMode FileMode::Perm() const { return *this & kModePerm; }
constexpr FileMode FileMode::Type() const { return *this & kModeType; }

// The FileMode of a POSIX st_mode.
FileMode FromUnixMode(mode_t mode);
// The mode_t to hand to open/mkdir/chmod: permission bits plus setuid, setgid and sticky.
mode_t ToUnixPerm(FileMode mode);

}  // namespace quenlow::fs
