// Behaviour both trees share, run against OsFs over a temporary directory and against MemFs, so
// that the two report the same errno values for the same faults.
#include "platform/fs/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/fs/fs_test_util.h"
#include "platform/fs/mem_fs.h"
#include "platform/fs/os_fs.h"

namespace quenlow::fs {
namespace {

using ::testing::ElementsAre;

// One tree to run the suite against: name becomes the suffix of the test name, and os chooses OsFs
// over MemFs.
struct TreeKind {
  const char* name;
  bool os;
};

// Gives each test a fresh tree with the same small set of files, reached only through the Fs
// interface. A test can therefore change or remove anything without affecting another, and any
// difference between the two trees fails under the name of the tree at fault.
class FsTest : public ::testing::TestWithParam<TreeKind> {
 protected:
  void SetUp() override {
    if (GetParam().os) {
      // An empty path would mean there is no temporary directory to root the tree in, so setup
      // stops before OsFs is built.
      ASSERT_FALSE(tmp_.path().empty());
      fs_ = std::make_unique<OsFs>(tmp_.path());
    } else {
      fs_ = std::make_unique<MemFs>();
    }
    // /dir/{a.txt, sub/}, /dir2/, /file
    ASSERT_TRUE(fs_->MkdirAll("/dir/sub", 0755).ok());
    ASSERT_TRUE(fs_->Mkdir("/dir2", 0755).ok());
    ASSERT_TRUE(WriteFile(*fs_, "/dir/a.txt", "alpha").ok());
    // Ten bytes, a length that later tests use to recognise this file.
    ASSERT_TRUE(WriteFile(*fs_, "/file", "0123456789").ok());
  }

  // Declared before fs_ so that it is destroyed after it: the tree goes first, while its directory
  // object still exists. MemFs runs construct it too but do not use it.
  testing::TempDir tmp_;
  std::unique_ptr<Fs> fs_;
};

TEST_P(FsTest, ReportsAndContent) {
  Result<FileStat> st = fs_->Stat("/file");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->name, "file");
  EXPECT_EQ(st->size, 10);
  EXPECT_TRUE(st->mode.IsRegular());
  EXPECT_FALSE(st->IsDir());

  // No leading slash and a trailing one: the path must still be cleaned to /dir/sub and the
  // reported name must be "sub".
  Result<FileStat> dir = fs_->Stat("dir/sub/");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->name, "sub");
  EXPECT_TRUE(dir->IsDir());
  EXPECT_EQ(dir->mode.Type(), kModeDir);

  // Cleans to /dir/a.txt: the ".." cancels the first "dir" and the "." disappears.
  Result<std::string> data = ReadFile(*fs_, "/dir/../dir/./a.txt");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, "alpha");

  // The permission given at creation is reported (0600 survives any usual umask).
  ASSERT_TRUE(WriteFile(*fs_, "/secret", "s", 0600).ok());
  EXPECT_EQ(fs_->Stat("/secret")->mode, FileMode(0600));
}

// Each row is an operation that must fail with the same errno in both trees. The rows share one
// tree and run in order, so they also rely on failures leaving it unchanged.
TEST_P(FsTest, ErrnoValues) {
  // Reduces an open to its Error. A handle that does open is destroyed on return, which closes it.
  auto open = [&](const char* p, int flags) {
    Result<std::unique_ptr<File>> f = fs_->OpenFile(p, flags, 0644);
    return f.ok() ? Error() : f.error();
  };
  const struct {
    const char* what;
    std::function<Error()> op;
    int want;
  } cases[] = {
      {"stat missing", [&] { return fs_->Stat("/missing").error(); }, ENOENT},
      {"stat below a file", [&] { return fs_->Stat("/file/x").error(); }, ENOTDIR},
      {"open missing", [&] { return open("/missing", O_RDONLY); }, ENOENT},
      {"open dir for writing", [&] { return open("/dir", O_WRONLY); }, EISDIR},
      {"create dir", [&] { return open("/dir", O_RDONLY | O_CREAT); }, EISDIR},
      {"exclusive create", [&] { return open("/file", O_WRONLY | O_CREAT | O_EXCL); }, EEXIST},
      {"create without parent", [&] { return open("/nodir/x", O_WRONLY | O_CREAT); }, ENOENT},
      {"create below a file", [&] { return open("/file/x", O_WRONLY | O_CREAT); }, ENOTDIR},
      {"mkdir existing", [&] { return fs_->Mkdir("/dir", 0755); }, EEXIST},
      {"mkdir without parent", [&] { return fs_->Mkdir("/a/b/c", 0755); }, ENOENT},
      {"mkdirall over a file", [&] { return fs_->MkdirAll("/file", 0755); }, ENOTDIR},
      {"mkdirall below a file", [&] { return fs_->MkdirAll("/file/x/y", 0755); }, ENOTDIR},
      {"remove missing", [&] { return fs_->Remove("/missing"); }, ENOENT},
      {"remove non-empty dir", [&] { return fs_->Remove("/dir"); }, ENOTEMPTY},
      {"remove root", [&] { return fs_->Remove("/"); }, EBUSY},
      {"rename missing", [&] { return fs_->Rename("/missing", "/x"); }, ENOENT},
      {"rename into itself", [&] { return fs_->Rename("/dir", "/dir/sub/x"); }, EINVAL},
      {"rename file over dir", [&] { return fs_->Rename("/file", "/dir2"); }, EISDIR},
      {"rename dir over file", [&] { return fs_->Rename("/dir2", "/file"); }, ENOTDIR},
      {"rename over non-empty dir", [&] { return fs_->Rename("/dir2", "/dir"); }, ENOTEMPTY},
      {"rename to missing parent", [&] { return fs_->Rename("/file", "/no/x"); }, ENOENT},
      {"chtimes missing", [&] { return fs_->Chtimes("/missing", {}, {}); }, ENOENT},
  };
  for (const auto& c : cases) {
    // An operation that wrongly succeeds yields errno 0, which matches no row and so fails the
    // check.
    Error err = c.op();
    EXPECT_EQ(err.Errno(), c.want) << c.what << ": " << err.message();
  }
  // Nothing above changed the tree.
  EXPECT_EQ(ReadFile(*fs_, "/file").value(), "0123456789");
  // Several rows rename /dir2 or rename onto it, so it must still be there as a directory.
  EXPECT_TRUE(fs_->Stat("/dir2")->IsDir());

  Error err = fs_->Stat("/missing").error();
  EXPECT_EQ(err.message(), "stat /missing: no such file or directory");
  EXPECT_TRUE(IsNotExist(err));
  // IsNotExist looks only at the errno the error carries itself, and a wrapper carries 0.
  EXPECT_FALSE(IsNotExist(Wrapf("describe: %w", err)));
  EXPECT_TRUE(IsExist(fs_->Mkdir("/dir", 0755)));
}

// Covers errors reported by handles rather than by paths: wrong kind of file, wrong access mode,
// bad offsets and use after Close.
TEST_P(FsTest, HandleErrnoValues) {
  Result<std::unique_ptr<File>> dir = fs_->Open("/dir");
  ASSERT_TRUE(dir.ok());
  char buf[8];
  EXPECT_EQ((*dir)->Read(buf, sizeof buf).error().Errno(), EISDIR);
  // Open gives read-only access, so the missing write access decides here and the result is EBADF,
  // not EISDIR.
  EXPECT_EQ((*dir)->Write("x").Errno(), EBADF);

  Result<std::unique_ptr<File>> file = fs_->Open("/file");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)->ReadDir(-1).error().Errno(), ENOTDIR);
  EXPECT_EQ((*file)->Write("x").Errno(), EBADF);
  // Truncating a handle without write access gives EINVAL, unlike Write just above, which gives
  // EBADF.
  EXPECT_EQ((*file)->Truncate(0).Errno(), EINVAL);
  EXPECT_EQ((*file)->Seek(-1, Whence::kStart).error().Errno(), EINVAL);
  EXPECT_EQ((*file)->ReadAt(buf, 1, -1).error().Errno(), EINVAL);
  EXPECT_TRUE((*file)->Close().ok());
  // Close works once. From here on the handle object still exists, but each operation on it must
  // report EBADF.
  EXPECT_EQ((*file)->Close().Errno(), EBADF);
  EXPECT_EQ((*file)->Read(buf, 1).error().Errno(), EBADF);
  EXPECT_EQ((*file)->Stat().error().Errno(), EBADF);

  // The permission 0 has no effect, since without O_CREAT no file is made.
  Result<std::unique_ptr<File>> wo = fs_->OpenFile("/file", O_WRONLY, 0);
  ASSERT_TRUE(wo.ok());
  EXPECT_EQ((*wo)->Read(buf, 1).error().Errno(), EBADF);
}

// A ".." at the root stays at the root. In "/dir/../../../file" the first ".." cancels "dir" and
// the other two have nothing left to remove, which leaves /file.
TEST_P(FsTest, DotDotStaysInsideTheTree) {
  for (const char* p : {"/../file", "../../file", "/dir/../../../file", "..//./file"}) {
    Result<FileStat> st = fs_->Stat(p);
    ASSERT_TRUE(st.ok()) << p;
    EXPECT_EQ(st->size, 10) << p;
  }
  // Writing is held inside the tree as well: the file must turn up as /escape.
  ASSERT_TRUE(WriteFile(*fs_, "../../escape", "e").ok());
  EXPECT_EQ(ReadFile(*fs_, "/escape").value(), "e");
  // "up" is cancelled by the ".." after it and the remaining ".." are dropped, so the directory
  // made is /nested.
  ASSERT_TRUE(fs_->MkdirAll("/../up/../../nested", 0755).ok());
  EXPECT_TRUE(fs_->Stat("/nested")->IsDir());
}

// Follows one handle through its offset changes; the numbers below build on each other, so the
// order of the steps matters.
TEST_P(FsTest, ReadWriteSeekAppendTruncate) {
  Result<std::unique_ptr<File>> f = fs_->OpenFile("/new", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(f.ok());
  File& file = **f;
  EXPECT_EQ(file.Name(), "/new");
  ASSERT_TRUE(file.Write("hello world").ok());
  EXPECT_EQ(file.Seek(0, Whence::kCurrent).value(), 11);
  // The file is 11 bytes long, so five back from the end is offset 6, where "world" begins.
  EXPECT_EQ(file.Seek(-5, Whence::kEnd).value(), 6);
  char buf[16] = {};
  EXPECT_EQ(file.Read(buf, sizeof buf).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  // The read before reached the end, and the end of a file is a count of 0, not an error.
  EXPECT_EQ(file.Read(buf, sizeof buf).value(), 0u);
  EXPECT_EQ(file.ReadAt(buf, 4, 2).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "llo ");
  // Only bytes 8 to 10 exist, so 3 of the 16 requested come back.
  EXPECT_EQ(file.ReadAt(buf, 16, 8).value(), 3u);
  EXPECT_EQ(file.ReadAt(buf, 4, 100).value(), 0u);
  // Writing past the end leaves a hole of zero bytes.
  ASSERT_TRUE(file.Seek(13, Whence::kStart).ok());
  ASSERT_TRUE(file.Write("!").ok());
  // Bytes 11 and 12 are the hole and "!" is byte 13, which makes 14.
  EXPECT_EQ(file.Stat()->size, 14);
  ASSERT_TRUE(file.Truncate(5).ok());
  EXPECT_EQ(file.Stat()->size, 5);
  ASSERT_TRUE(file.Close().ok());
  EXPECT_EQ(ReadFile(*fs_, "/new").value(), "hello");

  // No Seek is made: O_APPEND alone must put the text after "hello".
  Result<std::unique_ptr<File>> app = fs_->OpenFile("/new", O_WRONLY | O_APPEND, 0);
  ASSERT_TRUE(app.ok());
  ASSERT_TRUE((*app)->Write(", again").ok());
  ASSERT_TRUE((*app)->Close().ok());
  EXPECT_EQ(ReadFile(*fs_, "/new").value(), "hello, again");

  Result<std::unique_ptr<File>> trunc = fs_->OpenFile("/new", O_RDWR | O_TRUNC, 0);
  ASSERT_TRUE(trunc.ok());
  // O_TRUNC takes effect at the open itself, before anything is written.
  EXPECT_EQ((*trunc)->Stat()->size, 0);
}

TEST_P(FsTest, ReadDirInChunksAndSorted) {
  for (const char* name : {"/d/b", "/d/B", "/d/a", "/d/c.txt"}) {
    // Repeated on each pass; MkdirAll must succeed when the directory is already there.
    ASSERT_TRUE(fs_->MkdirAll("/d", 0755).ok());
    // The content is the path itself, so c.txt holds the 8 bytes of "/d/c.txt", the size checked
    // below.
    ASSERT_TRUE(WriteFile(*fs_, name, name).ok());
  }
  ASSERT_TRUE(fs_->Mkdir("/d/sub", 0700).ok());

  Result<std::vector<FileStat>> all = ReadDir(*fs_, "/d");
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const FileStat& e : *all) names.push_back(e.name);
  // Byte order puts upper case before lower case, so "B" comes ahead of "a".
  EXPECT_THAT(names, ElementsAre("B", "a", "b", "c.txt", "sub"));
  EXPECT_TRUE((*all)[4].IsDir());
  EXPECT_EQ((*all)[3].size, 8);

  Result<std::unique_ptr<File>> d = fs_->Open("/d");
  ASSERT_TRUE(d.ok());
  size_t seen = 0;
  for (;;) {
    // Five names in chunks of at most two. The loop ends on an empty list, not on a short one,
    // since a short chunk need not be the last.
    Result<std::vector<std::string>> chunk = (*d)->ReadDirNames(2);
    ASSERT_TRUE(chunk.ok());
    if (chunk->empty()) break;
    EXPECT_LE(chunk->size(), 2u);
    seen += chunk->size();
  }
  EXPECT_EQ(seen, 5u);
  // ReadDir and ReadDirNames share one position in the directory, so nothing remains for this
  // call.
  EXPECT_TRUE((*d)->ReadDir(-1)->empty());

  ASSERT_TRUE(fs_->MkdirAll("/empty", 0755).ok());
  EXPECT_TRUE(ReadDir(*fs_, "/empty")->empty());
}

// Walks through renames and removals in sequence, with a handle held open on a file that gets
// replaced.
TEST_P(FsTest, RenameRemoveAndOpenHandles) {
  Result<std::unique_ptr<File>> held = fs_->Open("/file");
  ASSERT_TRUE(held.ok());
  // The upload pattern: write a temporary file, then rename it over the target.
  ASSERT_TRUE(WriteFile(*fs_, "/dir/.tmp", "replaced").ok());
  ASSERT_TRUE(fs_->Rename("/dir/.tmp", "/file").ok());
  EXPECT_EQ(ReadFile(*fs_, "/file").value(), "replaced");
  EXPECT_TRUE(IsNotExist(fs_->Stat("/dir/.tmp").error()));
  // The handle opened before still reads the old file.
  char buf[16];
  // The old content is 10 bytes and "replaced" is 8, so the count alone shows which file is read.
  EXPECT_EQ((*held)->Read(buf, sizeof buf).value(), 10u);

  // Moving a directory carries its contents along, and the report takes its name from the new
  // path.
  ASSERT_TRUE(fs_->Rename("/dir", "/moved").ok());
  EXPECT_EQ(ReadFile(*fs_, "/moved/a.txt").value(), "alpha");
  EXPECT_EQ(fs_->Stat("/moved")->name, "moved");
  ASSERT_TRUE(fs_->Rename("/dir2", "/moved/sub").ok());  // an empty directory is replaced
  // Renaming a file onto itself succeeds, and must not remove it.
  ASSERT_TRUE(fs_->Rename("/file", "/file").ok());

  // Removal goes from the bottom up, because Remove refuses a directory that still has entries.
  ASSERT_TRUE(fs_->Remove("/moved/a.txt").ok());
  ASSERT_TRUE(fs_->Remove("/moved/sub").ok());
  ASSERT_TRUE(fs_->Remove("/moved").ok());
  EXPECT_TRUE(IsNotExist(fs_->Stat("/moved").error()));
}

TEST_P(FsTest, ModificationTimesWithNanoseconds) {
  // The fraction uses all nine digits, so a tree that rounds to micro- or milliseconds fails the
  // equality below.
  Time t = Time(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));
  ASSERT_TRUE(fs_->Chtimes("/file", t, t).ok());
  EXPECT_EQ(fs_->Stat("/file")->mod_time, t);
  // The time in a directory listing must agree with the one from Stat.
  Result<std::vector<FileStat>> entries = ReadDir(*fs_, "/");
  ASSERT_TRUE(entries.ok());
  for (const FileStat& e : *entries) {
    if (e.name == "file") {
      EXPECT_EQ(e.mod_time, t);
    }
  }
  ASSERT_TRUE(fs_->Chtimes("/dir", t, t).ok());
  EXPECT_EQ(fs_->Stat("/dir")->mod_time, t);

  // A write moves the time on.
  ASSERT_TRUE(WriteFile(*fs_, "/file", "new").ok());
  // t lies in the past, so the time of a write made now must be greater.
  EXPECT_GT(fs_->Stat("/file")->mod_time, t);
}

// Runs every test above once per tree. The lambda names the instances after the tree instead of by
// index, so each name must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Trees, FsTest,
                         ::testing::Values(TreeKind{"OsFs", true}, TreeKind{"MemFs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlow::fs
