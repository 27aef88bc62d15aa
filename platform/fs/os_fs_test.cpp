/*
 * Tests OsFs and the direct host reports against a real temporary directory. The fixture lays out
 * a tree root with a known file inside and another right beside it, and each test then acts
 * through the file system object and compares the outcome with what plain system calls, standard
 * streams or an outside tool see. Expected entry counts and positions depend on what the fixture
 * and the test itself created, so a new fixture file shifts them.
 */
#include "platform/fs/os_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/fs/fs_test_util.h"
#include "platform/fs/os_stat.h"

namespace quenlow::fs {
namespace {

// Reads through the standard library instead of OsFs, so a path mapping error cannot hide itself.
// A file that cannot be opened yields an empty string, which differs from the non-empty contents
// expected by the callers.
std::string ReadHostFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class OsFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // The root sits one level below the temporary directory, so a single ".." that got through
    // would reach the file "outside".
    root_ = tmp_.path() + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test looks at it.
    std::ofstream(tmp_.path() + "/outside") << "secret";
    std::ofstream(root_ + "/inside") << "mine";
  }
  testing::TempDir tmp_;
  std::string root_;
};

TEST_F(OsFsTest, PathsNeverLeaveTheRoot) {
  OsFs fs(root_);
  // "/a/../../outside" cleans to "/outside" and so names root/outside, which does not exist yet.
  // An escape would find the real file beside the root and succeed, hence not-exist is the proof.
  for (const char* p : {"../outside", "/../outside", "/a/../../outside", "../root/../outside"}) {
    EXPECT_TRUE(IsNotExist(fs.Stat(p).error())) << p;
    EXPECT_TRUE(IsNotExist(fs.Open(p).error())) << p;
  }
  EXPECT_EQ(fs.RealPath("/../../etc/passwd").value(), root_ + "/etc/passwd");
  EXPECT_EQ(fs.RealPath("/docs/a.txt").value(), root_ + "/docs/a.txt");
  EXPECT_EQ(fs.RealPath("/").value(), root_);
  EXPECT_EQ(fs.RealPath("").value(), root_);
  // Writes land inside too, as the host sees it.
  ASSERT_TRUE(WriteFile(fs, "../outside", "overwritten?").ok());
  EXPECT_EQ(ReadHostFile(tmp_.path() + "/outside"), "secret");
  EXPECT_EQ(ReadHostFile(root_ + "/outside"), "overwritten?");
  // A NUL byte would cut the OS path short.
  EXPECT_EQ(fs.Stat(std::string_view("inside\0/../x", 12)).error().Errno(), EINVAL);
  // Cleaning drops the trailing slash, so both spellings give the same root.
  EXPECT_EQ(OsFs(root_ + "/").root(), root_);
}

TEST_F(OsFsTest, LinksPipesAndRootName) {
  OsFs fs(root_);
  ASSERT_EQ(::symlink("inside", (root_ + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (root_ + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
  EXPECT_TRUE(fs.HasLstat());

  Result<FileStat> l = fs.Lstat("/link");
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->mode.Has(kModeSymlink));
  EXPECT_EQ(l->name, "link");
  Result<FileStat> s = fs.Stat("/link");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->mode.IsRegular());
  // Four bytes is "mine", the target's content; the link's own size would be 6, the length of
  // "inside".
  EXPECT_EQ(s->size, 4);
  EXPECT_TRUE(IsNotExist(fs.Stat("/dangling").error()));
  EXPECT_TRUE(fs.Lstat("/dangling").ok());
  EXPECT_TRUE(fs.Stat("/pipe")->mode.Has(kModeNamedPipe));

  // Entries are reported without following links.
  Result<std::vector<FileStat>> entries = ReadDir(fs, "/");
  ASSERT_TRUE(entries.ok());
  // In name order these are dangling, inside, link and pipe, which makes index 2 the link that
  // resolves.
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, "dangling");
  EXPECT_TRUE((*entries)[0].mode.Has(kModeSymlink));
  EXPECT_TRUE((*entries)[2].mode.Has(kModeSymlink));

  // The root is reported under the root directory's own name.
  EXPECT_EQ(fs.Stat("/")->name, "root");
  EXPECT_EQ(fs.Open("/").value()->Stat()->name, "root");
}

TEST_F(OsFsTest, MkdirAllAndPermissions) {
  OsFs fs(root_);
  ::umask(022);
  ASSERT_TRUE(fs.MkdirAll("/a/b/c", 0775).ok());
  // Repeating the call on a finished chain must succeed, since existing directories are no error
  // here.
  ASSERT_TRUE(fs.MkdirAll("/a/b/c", 0775).ok());
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0775 under the umask
  Result<std::unique_ptr<File>> f = fs.OpenFile("/a/b/c/f", O_RDWR | O_CREAT | O_TRUNC, 0775);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->Write(std::string(255, 'x')).ok());
  // Asked of the still open file, so the size must already include the write just made.
  Result<FileStat> info = (*f)->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, 255);
  EXPECT_EQ(info->name, "f");
  ASSERT_EQ(::stat((root_ + "/a/b/c/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 255);
  // Both sides pass through the same conversion, so they compare at the resolution of Time.
  EXPECT_EQ(info->mod_time, FromTimespec(st.st_mtim));
}

// The birth time coreutils' stat(1) reads for p, in whole seconds (0 where there is none).
long long BirthSecondsByStatTool(const std::string& p) {
  FILE* out = ::popen(("/usr/bin/stat -c %W '" + p + "'").c_str(), "r");
  // Stays -1 when the tool cannot be started or prints no number, which the caller's check for a
  // value of at least 0 turns into a test failure.
  long long seconds = -1;
  if (out != nullptr) {
    if (std::fscanf(out, "%lld", &seconds) != 1) seconds = -1;
    ::pclose(out);
  }
  return seconds;
}

TEST_F(OsFsTest, BirthTimesAsTheHostReportsThem) {
  OsFs fs(root_);
  ASSERT_EQ(::symlink("inside", (root_ + "/link").c_str()), 0);
  // A modification time of its own, so that it cannot stand in for the birth time.
  const struct timespec times[2] = {{978307200, 0}, {978307200, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/inside").c_str(), times, 0), 0);
  const long long born = BirthSecondsByStatTool(root_ + "/inside");
  ASSERT_GE(born, 0);
  // A printed 0 means no birth time is known, and the report then keeps its default Time{}.
  const Time expected = born == 0 ? Time{} : Time(std::chrono::seconds(born));
  // The tool gives whole seconds only, so the fraction is cut off before comparing.
  const auto seconds = [](Time t) { return std::chrono::floor<std::chrono::seconds>(t); };

  Result<FileStat> followed = fs.Stat("/link");
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(seconds(followed->birth_time), expected);
  // times[1] is the modification time and times[0] the access time, in the order utimensat takes
  // them.
  EXPECT_EQ(followed->mod_time, FromTimespec(times[1]));
  Result<std::vector<FileStat>> entries = ReadDir(fs, "/");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "inside");
  EXPECT_EQ(seconds((*entries)[0].birth_time), expected);
  EXPECT_EQ((*entries)[0].mod_time, FromTimespec(times[1]));
  // The link's own report is the link's (stat(1) does not follow it).
  const long long link_born = BirthSecondsByStatTool(root_ + "/link");
  Result<FileStat> own = fs.Lstat("/link");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(seconds(own->birth_time),
            link_born == 0 ? Time{} : Time(std::chrono::seconds(link_born)));
}

TEST_F(OsFsTest, HostReports) {
  Result<FileStat> st = OsStat(root_ + "/inside");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 4);
  EXPECT_EQ(st->name, "inside");
  EXPECT_TRUE(IsNotExist(OsStat(root_ + "/none").error()));

  Result<DiskStats> ds = StatFilesystem(root_);
  ASSERT_TRUE(ds.ok());
  EXPECT_GT(ds->block_size, 0u);
  EXPECT_LE(ds->free_blocks, ds->total_blocks);
  EXPECT_TRUE(IsNotExist(StatFilesystem(root_ + "/none").error()));

  // This is -999999750 ns, where plain division would give 0 seconds and a negative remainder; the
  // expected split is -1 s plus 250 ns.
  Time t = Time(std::chrono::seconds(-1) + std::chrono::nanoseconds(250));
  struct timespec ts = ToTimespec(t);
  EXPECT_EQ(ts.tv_sec, -1);
  EXPECT_EQ(ts.tv_nsec, 250);
  EXPECT_EQ(FromTimespec(ts), t);
}

}  // namespace
}  // namespace quenlow::fs
