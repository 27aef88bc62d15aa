// Tests of the whole-tree operations on a temporary directory, checked with the OS's own calls.
#include "platform/fs/os_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs/fs_test_util.h"

namespace quenlow::fs {
namespace {

namespace sfs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// calls that follow see the whole content. An existing file is truncated first.
void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// shows that the file exists. Links are followed.
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks at the entry itself and not at a link's target, which the S_ISLNK checks rely on. A
// failure is recorded with the path and the test goes on with the zeroed struct.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Builds the tree for each test anew: two regular files, three directories counting src itself,
// two links and one pipe. The counts and the byte total in the first copy test follow from this
// tree, so a change here changes them too.
class OsTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    src_ = tmp_.path() + "/src";
    sfs::create_directories(src_ + "/sub/deeper");
    Put(src_ + "/a.txt", "alpha");
    Put(src_ + "/sub/deeper/b.bin", std::string(300000, 'b'));
    ::chmod((src_ + "/a.txt").c_str(), 0640);
    // The relative target resolves from sub to src/a.txt, while the absolute one leaves the tree.
    // A copy that followed the second would bring in all it can read of /etc.
    ASSERT_EQ(::symlink("../a.txt", (src_ + "/sub/link").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (src_ + "/outside").c_str()), 0);
    // Opening a pipe for reading blocks while it has no writer, so a copy that opened this one
    // could hang.
    ASSERT_EQ(::mkfifo((src_ + "/pipe").c_str(), 0600), 0);
    // The first entry is the access time, the second the modification time. Its 5 nanoseconds show
    // whether a copy keeps more than whole seconds.
    const struct timespec old[2] = {{1000000, 0}, {1234567890, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ + "/a.txt").c_str(), old, 0), 0);
    // Comes after everything in sub is made, since adding an entry to a directory renews its
    // modification time. A copy has the same constraint.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ + "/sub").c_str(), old, 0), 0);
  }

  testing::TempDir tmp_;
  std::string src_;
};

TEST_F(OsTreeTest, CopyKeepsContentModesTimesAndLinksAndSkipsPipes) {
  const std::string dst = tmp_.path() + "/dst";
  Result<CopyStats> stats = CopyTree(src_, dst);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  // The directories are src, sub and deeper; the bytes are 5 for "alpha" plus 300000. The text of
  // the links adds nothing to the byte count.
  EXPECT_EQ(stats->files, 2u);
  EXPECT_EQ(stats->dirs, 3u);
  EXPECT_EQ(stats->links, 2u);
  EXPECT_EQ(stats->skipped, 1u);
  EXPECT_EQ(stats->bytes, 300005u);
  EXPECT_EQ(Get(dst + "/a.txt"), "alpha");
  EXPECT_EQ(Get(dst + "/sub/deeper/b.bin"), std::string(300000, 'b'));
  EXPECT_EQ(Lstat(dst + "/a.txt").st_mode & 0777, 0640u);
  EXPECT_EQ(Lstat(dst + "/a.txt").st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(Lstat(dst + "/a.txt").st_mtim.tv_nsec, 5);
  EXPECT_EQ(Lstat(dst + "/sub").st_mtim.tv_sec, 1234567890);
  EXPECT_TRUE(S_ISLNK(Lstat(dst + "/sub/link").st_mode));
  EXPECT_EQ(sfs::read_symlink(dst + "/sub/link"), "../a.txt");
  EXPECT_EQ(sfs::read_symlink(dst + "/outside"), "/etc");
  // symlink_status does not follow links, so even a dangling link at this name would make the
  // check fail.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dst + "/pipe")));
}

// The files of a folder are copied side by side: each one whole, with its own mode and times,
// and the folder's time still its source's once its files are in.
TEST_F(OsTreeTest, CopyOfManyFilesKeepsEachOne) {
  const std::string many = tmp_.path() + "/many";
  sfs::create_directories(many + "/inner");
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // Name, size, content, mode and time all derive from i, so a mix-up between two files shows.
    // For i = 27 the file is inner/f27 with 999 bytes of 'b', mode 0644 and a time of 1500000027 s
    // and 27 ns. For i = 0 it is empty.
    const std::string path = many + (i % 3 == 0 ? "/inner/f" : "/f") + std::to_string(i);
    Put(path, std::string(size_t(i) * 37, char('a' + i % 26)));
    ASSERT_EQ(::chmod(path.c_str(), i % 2 == 0 ? 0600 : 0644), 0);
    const struct timespec t[2] = {{1000000 + i, 0}, {1500000000 + i, i}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  }
  const struct timespec old[2] = {{1000000, 0}, {1234567890, 7}};
  // Set once the files are in, as each new file would have renewed the folder's time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (many + "/inner").c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, many.c_str(), old, 0), 0);

  const std::string dst = tmp_.path() + "/many-copy";
  Result<CopyStats> stats = CopyTree(many, dst);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(stats->files, uint64_t(kFiles));
  EXPECT_EQ(stats->dirs, 2u);
  uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const std::string path = dst + (i % 3 == 0 ? "/inner/f" : "/f") + std::to_string(i);
    EXPECT_EQ(Get(path), std::string(size_t(i) * 37, char('a' + i % 26)));
    const struct stat st = Lstat(path);
    EXPECT_EQ(st.st_mode & 0777, i % 2 == 0 ? 0600u : 0644u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000 + i);
    EXPECT_EQ(st.st_mtim.tv_nsec, i);
    bytes += uint64_t(i) * 37;
  }
  EXPECT_EQ(stats->bytes, bytes);
  EXPECT_EQ(Lstat(dst + "/inner").st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(Lstat(dst).st_mtim.tv_nsec, 7);
}

TEST_F(OsTreeTest, CopyRefusesAnExistingDestination) {
  Put(tmp_.path() + "/taken", "mine");
  Result<CopyStats> stats = CopyTree(src_ + "/a.txt", tmp_.path() + "/taken");
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().Errno(), EEXIST);
  // The refusal must also come before anything is written to the existing file.
  EXPECT_EQ(Get(tmp_.path() + "/taken"), "mine");
}

TEST_F(OsTreeTest, CopyIntoItselfEnds) {
  // The destination lies in a directory that the walk still has to visit, so the copy meets its
  // own output there and must leave it out.
  Result<CopyStats> stats = CopyTree(src_, src_ + "/sub/copy");
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(Get(src_ + "/sub/copy/a.txt"), "alpha");
  EXPECT_FALSE(sfs::exists(src_ + "/sub/copy/sub/copy"));
}

TEST_F(OsTreeTest, CopyOfALinkCopiesTheLink) {
  ASSERT_TRUE(CopyTree(src_ + "/outside", tmp_.path() + "/l2").ok());
  EXPECT_TRUE(S_ISLNK(Lstat(tmp_.path() + "/l2").st_mode));
}

TEST_F(OsTreeTest, RemoveTreeRemovesLinksNotTargets) {
  const std::string keep = tmp_.path() + "/keep";
  sfs::create_directories(keep);
  Put(keep + "/precious", "x");
  // A removal that followed this link would delete precious, which lies outside the removed tree.
  ASSERT_EQ(::symlink(keep.c_str(), (src_ + "/tokeep").c_str()), 0);
  ASSERT_TRUE(RemoveTree(src_).ok());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(src_)));
  EXPECT_EQ(Get(keep + "/precious"), "x");
  // The second removal finds nothing, which must be reported and not pass as success.
  EXPECT_EQ(RemoveTree(src_).Errno(), ENOENT);
  // A link named by itself goes, its target stays.
  ASSERT_EQ(::symlink(keep.c_str(), (tmp_.path() + "/l").c_str()), 0);
  ASSERT_TRUE(RemoveTree(tmp_.path() + "/l").ok());
  EXPECT_EQ(Get(keep + "/precious"), "x");
}

// The steps build on each other: the refused rename leaves both files alone, the exchange then
// puts "y" under x, and the last rename moves that to the free name z. The exchange needs a
// temporary directory on a file system that can swap entries.
TEST_F(OsTreeTest, RenameNoReplaceAndExchange) {
  Put(tmp_.path() + "/x", "x");
  Put(tmp_.path() + "/y", "y");
  EXPECT_EQ(RenameNoReplace(tmp_.path() + "/x", tmp_.path() + "/y").Errno(), EEXIST);
  EXPECT_EQ(Get(tmp_.path() + "/y"), "y");
  ASSERT_TRUE(RenameExchange(tmp_.path() + "/x", tmp_.path() + "/y").ok());
  EXPECT_EQ(Get(tmp_.path() + "/y"), "x");
  EXPECT_EQ(Get(tmp_.path() + "/x"), "y");
  ASSERT_TRUE(RenameNoReplace(tmp_.path() + "/x", tmp_.path() + "/z").ok());
  EXPECT_EQ(Get(tmp_.path() + "/z"), "y");
}

}  // namespace
}  // namespace quenlow::fs
