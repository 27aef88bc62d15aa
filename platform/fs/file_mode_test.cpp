/*
 * Checks FileMode with tables: one for the text form and the type predicates, one for conversion
 * from POSIX modes and back. The expected values are built from the named constants, so a wrong
 * bit position or letter order shows up as a mismatch.
 */
#include "platform/fs/file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quenlow::fs {
namespace {

TEST(FileModeTest, StringAndPredicates) {
  const struct {
    FileMode mode;
    const char* text;
    bool dir;
    bool regular;
  } cases[] = {
      {0644, "-rw-r--r--", false, true},
      {kModeDir | 0755, "drwxr-xr-x", true, false},
      {kModeSymlink | 0777, "Lrwxrwxrwx", false, false},
      {kModeNamedPipe | 0600, "prw-------", false, false},
      {kModeDevice | kModeCharDevice | 0666, "Dcrw-rw-rw-", false, false},
      {kModeSocket | 0700, "Srwx------", false, false},
      {kModeDir | kModeSticky | 0777, "dtrwxrwxrwx", true, false},
      {kModeSetuid | kModeSetgid | 0755, "ugrwxr-xr-x", false, true},
      {kModeIrregular, "?---------", false, false},
  };
  // Setuid, setgid and sticky are not type bits, so the "ug" row still counts as regular, whereas
  // kModeIrregular alone does not.
  for (const auto& c : cases) {
    EXPECT_EQ(c.mode.String(), c.text);
    EXPECT_EQ(c.mode.IsDir(), c.dir) << c.text;
    EXPECT_EQ(c.mode.IsRegular(), c.regular) << c.text;
  }
  FileMode m = kModeDir | kModeSetuid | 0750;
  EXPECT_EQ(m.Perm(), FileMode(0750));
  // Setuid is neither a type nor a permission bit, so Type() and Perm() both leave it out.
  EXPECT_EQ(m.Type(), kModeDir);
  EXPECT_TRUE(m.Has(kModeSetuid));
  EXPECT_FALSE(m.Has(kModeSymlink));
}

TEST(FileModeTest, FromAndToUnix) {
  const struct {
    mode_t unix_mode;
    FileMode want;
  } cases[] = {
      {S_IFREG | 0644, 0644},
      {S_IFDIR | 0755, kModeDir | 0755},
      {S_IFLNK | 0777, kModeSymlink | 0777},
      {S_IFIFO | 0600, kModeNamedPipe | 0600},
      {S_IFSOCK | 0755, kModeSocket | 0755},
      {S_IFBLK | 0660, kModeDevice | 0660},
      {S_IFCHR | 0666, kModeDevice | kModeCharDevice | 0666},
      {S_IFDIR | S_ISVTX | 0777, kModeDir | kModeSticky | 0777},
      {S_IFREG | S_ISUID | S_ISGID | 0755, kModeSetuid | kModeSetgid | 0755},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromUnixMode(c.unix_mode), c.want) << std::oct << c.unix_mode;
    // The way back loses the file type, so the original is masked to its low twelve bits: S_IFDIR
    // | S_ISVTX | 0777 must return as 01777.
    EXPECT_EQ(ToUnixPerm(c.want), c.unix_mode & 07777) << std::oct << c.unix_mode;
  }
}

}  // namespace
}  // namespace quenlow::fs
