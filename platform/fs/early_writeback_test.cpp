// The early writeback is a hint: a file written through it reads back whole, before and after
// its flush.
#include "platform/fs/early_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fs/fs_test_util.h"

namespace quenlow::fs {
namespace {

TEST(EarlyWritebackTest, FileWrittenInWindowsReadsBackWhole) {
  testing::TempDir tmp;
  const std::string path = tmp.path() + "/big";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EarlyWriteback ahead(fd);
  // Pieces that do not divide the window, so windows start in the middle of a piece.
  const size_t piece = 3 << 20;
  const size_t pieces = 2 * EarlyWriteback::kWindow / piece + 3;
  for (size_t i = 0; i < pieces; ++i) {
    const std::string data(piece, char('a' + i % 26));
    ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    ahead.Wrote(data.size());
  }
  ASSERT_EQ(::fdatasync(fd), 0);
  std::string back(piece, '\0');
  for (size_t i = 0; i < pieces; ++i) {
    ASSERT_EQ(::pread(fd, back.data(), back.size(), off_t(i * piece)), ssize_t(piece));
    EXPECT_EQ(back, std::string(piece, char('a' + i % 26))) << i;
  }
  ::close(fd);
}

}  // namespace
}  // namespace quenlow::fs
