/*
 * Checks the in-memory tree for the naming of its root, the lifetime of open handles and use from
 * several threads, and then checks the call counts of CountingFs wrapped around such a tree.
 */
#include "platform/fs/mem_fs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fs/counting_fs.h"

namespace quenlow::fs {
namespace {

// Reaches the root by three spellings, "/", "" and "/..", the last through an open handle.
TEST(MemFsTest, RootIsNamedEmpty) {
  MemFs fs;
  Result<FileStat> root = fs.Stat("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->name, "");
  EXPECT_TRUE(root->IsDir());
  EXPECT_EQ(fs.Stat("")->name, "");
  EXPECT_EQ(fs.Open("/..").value()->Stat()->name, "");
  EXPECT_FALSE(fs.HasLstat());
  EXPECT_EQ(fs.RealPath("/a").error().Errno(), ENOTSUP);
}

TEST(MemFsTest, HandlesOutliveTheirFileAndTree) {
  std::unique_ptr<File> f;
  {
    MemFs fs;
    ASSERT_TRUE(WriteFile(fs, "/a", "kept").ok());
    f = std::move(fs.Open("/a").value());
    ASSERT_TRUE(fs.Remove("/a").ok());
  }
  // The file has been removed and the tree destroyed by now, so only the handle keeps the node and
  // its lock alive.
  char buf[8];
  EXPECT_EQ(f->Read(buf, sizeof buf).value(), 4u);
  EXPECT_EQ(f->Stat()->size, 4);
}

TEST(MemFsTest, ConcurrentUse) {
  MemFs fs;
  ASSERT_TRUE(fs.MkdirAll("/shared", 0755).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&fs, t] {
      std::string dir = "/shared/t" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(fs.MkdirAll(dir, 0755).ok());
        // Each thread cycles through five names in its own directory. Removing slot (i + 1) % 5
        // misses for i = 0 to 3, as that slot is not yet written, so the result is ignored.
        EXPECT_TRUE(WriteFile(fs, dir + "/f" + std::to_string(i % 5), "data").ok());
        EXPECT_TRUE(ReadDir(fs, "/shared").ok());
        EXPECT_TRUE(fs.Stat(dir).ok());
        (void)fs.Remove(dir + "/f" + std::to_string((i + 1) % 5));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ReadDir(fs, "/shared")->size(), 8u);
}

TEST(CountingFsTest, CountsCallsThatReachTheTree) {
  auto counting = std::make_shared<CountingFs>(std::make_shared<MemFs>());
  Fs& fs = *counting;
  ASSERT_TRUE(fs.MkdirAll("/d", 0755).ok());
  ASSERT_TRUE(WriteFile(fs, "/d/x", "1").ok());
  EXPECT_TRUE(ReadFile(fs, "/d/x").ok());
  EXPECT_TRUE(fs.Stat("/d").ok());
  EXPECT_TRUE(fs.Lstat("/d").ok());
  (void)fs.RealPath("/d");
  EXPECT_EQ(counting->Count(CountingFs::kMkdirAll), 1);
  EXPECT_EQ(counting->Count(CountingFs::kOpenFile), 1);
  EXPECT_EQ(counting->Count(CountingFs::kOpen), 1);
  EXPECT_EQ(counting->Count(CountingFs::kStat), 1);
  EXPECT_EQ(counting->Count(CountingFs::kLstat), 1);
  EXPECT_EQ(counting->Count(CountingFs::kRealPath), 1);
  // The six counts above add up to 6, yet 5 touches are expected: one of these kinds of call is
  // not a touch.
  EXPECT_EQ(counting->Touches(), 5);
  EXPECT_EQ(counting->Name(), "MemFs");
  counting->Reset();
  EXPECT_EQ(counting->Touches(), 0);
}

}  // namespace
}  // namespace quenlow::fs
