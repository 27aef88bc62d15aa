/*
 * Exercises the cache against a real temporary directory: survival across a restart, eviction
 * order, cleaning on opening, the memory tier and a refused path. Several tests change files
 * behind the cache's back to find out whether an answer came from memory or from disk.
 */
#include "backend/img/preview_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testutil/temp_dir.h"

namespace quenlow::img {
namespace {

// Records a failure with its message and returns null, so callers assert on the pointer before
// using it.
std::unique_ptr<PreviewCache> open(const std::string& dir, int64_t max, int64_t memory = 0) {
  Result<std::unique_ptr<PreviewCache>> c = PreviewCache::Open(dir, max, memory);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
  return c.ok() ? std::move(*c) : nullptr;
}

TEST(PreviewCache, KeepsWhatWasPutAcrossARestart) {
  testutil::TempDir tmp("previewcache");
  const std::string dir = tmp.Path("cache");
  {
    auto cache = open(dir, 1000);
    ASSERT_TRUE(cache);
    EXPECT_FALSE(cache->Find("a"));
    ASSERT_TRUE(cache->Put("a", "alpha").ok());
    ASSERT_TRUE(cache->Find("a"));
    EXPECT_EQ(*cache->Find("a"), "alpha");
  }
  // The first cache is gone and no memory bound is given, so the new one can only know "a" from
  // its file.
  auto again = open(dir, 1000);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Find("a"));
  EXPECT_EQ(*again->Find("a"), "alpha");
  // The 5 bytes of "alpha", taken from the file's size on opening.
  EXPECT_EQ(again->size(), 5);
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PreviewCache, RemovesTheLeastRecentlyUsedBeyondItsBound) {
  testutil::TempDir tmp("previewcache");
  auto cache = open(tmp.Path("cache"), 10);
  ASSERT_TRUE(cache);
  ASSERT_TRUE(cache->Put("a", "aaaa").ok());
  ASSERT_TRUE(cache->Put("b", "bbbb").ok());
  ASSERT_TRUE(cache->Find("a"));  // a is now the more recent one
  // The total would be 12 against a bound of 10. b is the least recently used, since a was just
  // found, so b goes and 8 bytes remain.
  ASSERT_TRUE(cache->Put("c", "cccc").ok());
  EXPECT_TRUE(cache->Find("a"));
  EXPECT_FALSE(cache->Find("b"));
  EXPECT_TRUE(cache->Find("c"));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("cache/b")));
  EXPECT_EQ(cache->size(), 8);
}

TEST(PreviewCache, OpeningRemovesLeftoverTemporariesAndTrimsToTheBound) {
  testutil::TempDir tmp("previewcache");
  const std::string dir = tmp.Path("cache");
  {
    auto cache = open(dir, 100);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->Put("old", "0123456789").ok());
    ASSERT_TRUE(cache->Put("new", "0123456789").ok());
  }
  // The use order lives in the files' times.
  struct timespec times[2] = {{1, 0}, {1, 0}};
  // Sets the modification time of "old" to one second after the epoch, so it sorts before "new"
  // however quickly the two were written.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/old").c_str(), times, 0), 0);
  tmp.File("cache/.tmp-1-1", "half");
  // The two files hold 20 bytes against a bound of 15, so removing "old" is enough and leaves 10.
  auto smaller = open(dir, 15);
  ASSERT_TRUE(smaller);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.tmp-1-1"));
  EXPECT_FALSE(smaller->Find("old"));
  EXPECT_TRUE(smaller->Find("new"));
}

TEST(PreviewCache, ServesFromMemoryWithinItsOwnBound) {
  testutil::TempDir tmp("previewcache");
  const std::string dir = tmp.Path("cache");
  auto cache = open(dir, 100, 8);
  ASSERT_TRUE(cache);
  // Small enough to stay in memory: found even after its file went.
  ASSERT_TRUE(cache->Put("small", "12345").ok());
  // With the file gone, only the copy in memory can answer.
  ASSERT_EQ(::unlink((dir + "/small").c_str()), 0);
  ASSERT_TRUE(cache->Find("small"));
  EXPECT_EQ(*cache->Find("small"), "12345");
  // Beyond the memory bound: read from its file each time.
  ASSERT_TRUE(cache->Put("large", "0123456789").ok());
  ASSERT_EQ(::unlink((dir + "/large").c_str()), 0);
  // Its 10 bytes exceed the memory bound of 8, so no copy was kept, and opening the missing file
  // fails.
  EXPECT_FALSE(cache->Find("large"));
  // A second small one pushes the first out of memory, not out of the cache.
  ASSERT_TRUE(cache->Put("other", "abcde").ok());
  // 5 + 5 bytes exceed 8, so "small" lost its copy in memory. Find then turns to the file deleted
  // above and returns null.
  EXPECT_FALSE(cache->Find("small"));
  EXPECT_EQ(*cache->Find("other"), "abcde");
}

TEST(PreviewCache, RefusesAPathThatIsNoDirectory) {
  testutil::TempDir tmp("previewcache");
  const std::string file = tmp.File("plain", "x");
  // mkdir reports EEXIST for the plain file, so it is the directory check after it that refuses.
  EXPECT_FALSE(PreviewCache::Open(file, 10).ok());
}

}  // namespace
}  // namespace quenlow::img
