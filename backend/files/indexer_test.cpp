/*
 * Runs indexing passes over a small directory tree on disk and compares the resulting Index with a
 * hand-written picture of it. The fixture builds the tree first and an empty Index for its root;
 * each test then creates its own Indexer on that shared index and drives it with RunOnce, or with
 * Start and Stop. Results are read back as a whole through picture and as counts under the index's
 * lock. The counts and want_ follow from SetUp, so a change to the tree there must be carried into
 * both.
 */
#include "backend/files/indexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "backend/files/files_test_util.h"
#include "backend/files/index_test_util.h"

namespace quenlow::files {
namespace {

using testing::Picture;
using testing::picture;
using testing::TempTree;

class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    tree_.file("a.txt", "a");
    tree_.file(".hidden", "h");
    tree_.file("semi;colon.txt", "skipped");
    tree_.dir("sub");
    tree_.file("sub/b.txt", "b");
    tree_.dir("sub/deep");
    tree_.file("sub/deep/c.txt", "c");
    tree_.dir("sub/deep;dir");  // a directory's name is a key, never split
    tree_.file("sub/deep;dir/d", "d");
    tree_.dir("empty");
    tree_.link(".", "sub/loop");  // a link to a directory: listed, never walked
    tree_.link("a.txt", "sub/alias");
    tree_.fifo("pipe");
    index_ = std::make_shared<Index>(tree_.root());
  }

  // semi;colon.txt is absent because ";" separates names in Directory::Files; it shows up only in
  // the skipped count.
  const Picture want_ = {
      {"/", {"a.txt", ".hidden", "pipe"}},
      {"sub", {"b.txt", "loop", "alias"}},
      {"sub/deep", {"c.txt"}},
      {"sub/deep;dir", {"d"}},
      {"empty", {}},
  };
  TempTree tree_;
  std::shared_ptr<Index> index_;
};

TEST_F(IndexerTest, PassPicturesTheTree) {
  // Both rounds share index_, so the second pass meets entries that are already there: counts that
  // added up across passes would give 8 directories instead of 4.
  for (unsigned threads : {1u, 4u}) {
    Indexer indexer(index_, threads);
    Result<IndexPass> pass = indexer.RunOnce();
    ASSERT_TRUE(pass.ok()) << pass.error().message();
    EXPECT_EQ(picture(*index_), want_) << threads << " threads";
    EXPECT_EQ(pass->dirs, 4);
    // Three in the root, three in sub (the two links count as files), and one each in sub/deep and
    // sub/deep;dir.
    EXPECT_EQ(pass->files, 8);
    EXPECT_EQ(pass->skipped, 1);
    EXPECT_EQ(pass->unreadable, 0);
    // Released at the end of each round, before the next pass has to write the index.
    sync::ReaderLock lock(index_->mu);
    EXPECT_EQ(index_->NumDirs, 4);
    EXPECT_EQ(index_->NumFiles, 8);
    EXPECT_EQ(index_->NumSkipped, 1);
    EXPECT_FALSE(index_->inProgress);
    EXPECT_NE(index_->LastIndexed, fs::Time{});
  }
}

TEST_F(IndexerTest, NewPassReplacesEntriesAndKeepsDescriptions) {
  Indexer indexer(index_, 2);
  ASSERT_TRUE(indexer.RunOnce().ok());
  FileInfo described;
  described.Name = "a.txt";
  ASSERT_TRUE(index_->UpdateFileMetadata("a.txt", described));

  // Takes away three directories and five files; the links go without being followed, so a.txt and
  // the root survive. With new/n.txt added, 4 - 3 + 1 = 2 directories and 8 - 5 + 1 = 4 files
  // remain.
  std::filesystem::remove_all(tree_.at("sub"));
  tree_.dir("new");
  tree_.file("new/n.txt", "");
  ASSERT_TRUE(indexer.RunOnce().ok());
  EXPECT_EQ(picture(*index_),
            (Picture{{"/", {"a.txt", ".hidden", "pipe"}}, {"empty", {}}, {"new", {"n.txt"}}}));
  EXPECT_TRUE(index_->GetMetadataInfo("a.txt").second);
  EXPECT_EQ(indexer.passes(), 2);
  sync::ReaderLock lock(index_->mu);
  EXPECT_EQ(index_->NumDirs, 2);
  EXPECT_EQ(index_->NumFiles, 4);
  EXPECT_EQ(index_->NumSkipped, 1);
}

TEST_F(IndexerTest, UnreadableRootLeavesTheIndexAsItWas) {
  Indexer indexer(index_, 2);
  ASSERT_TRUE(indexer.RunOnce().ok());
  auto missing = std::make_shared<Index>(tree_.at("missing"));
  Indexer none(missing, 2);
  Result<IndexPass> pass = none.RunOnce();
  ASSERT_FALSE(pass.ok());
  EXPECT_EQ(pass.error().Errno(), ENOENT);
  sync::ReaderLock lock(missing->mu);
  EXPECT_TRUE(missing->Directories.empty());
  EXPECT_FALSE(missing->inProgress);
}

TEST_F(IndexerTest, ScheduleRunsPassesUntilStopped) {
  Indexer indexer(index_, 2);
  ASSERT_TRUE(indexer.Start(std::chrono::milliseconds(1)).ok());
  indexer.waitForPasses(3);
  indexer.Stop();
  int64_t done = indexer.passes();
  // More passes may finish between the wait and Stop, so the count is only bounded from below.
  EXPECT_GE(done, 3);
  EXPECT_EQ(picture(*index_), want_);
  // A long interval: the first pass still runs at once.
  ASSERT_TRUE(indexer.Start(std::chrono::hours(1)).ok());
  indexer.waitForPasses(done + 1);
}  // the destructor stops the schedule

// Searches (the lock held exclusively, as a search pass holds it), metadata updates and lookups
// beside passes: run under ThreadSanitizer.
TEST_F(IndexerTest, PassesBesideReadersAndWriters) {
  Indexer indexer(index_, 4);
  // Later passes update the entries in place: a tree that does not change is whole throughout.
  ASSERT_TRUE(indexer.RunOnce().ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> others;
  others.emplace_back([&] {
    while (!stop.load()) {
      sync::WriterLock lock(index_->mu);
      // Five entries, since Directories also holds "/", which NumDirs leaves out.
      if (index_->Directories.size() != want_.size() || index_->NumFiles != 8) ++torn;
    }
  });
  others.emplace_back([&] {
    FileInfo info;
    for (int i = 0; !stop.load(); ++i) {
      info.Size = i;
      // Ten keys, k0 to k9, rewritten in turn; they live in the stored descriptions, so the final
      // picture does not show them.
      index_->UpdateFileMetadata("k" + std::to_string(i % 10), info);
      (void)index_->GetMetadataInfo("k3");
    }
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(indexer.RunOnce().ok());
  // Both loops end only on this flag, so it must be set before the joins.
  stop.store(true);
  for (auto& t : others) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(picture(*index_), want_);
}

}  // namespace
}  // namespace quenlow::files
