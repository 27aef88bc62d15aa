// The watcher on real files and real inotify events. Each test waits for the state it expects
// with a deadline of a few seconds (testing::eventually); none measures speed.
#include "backend/files/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "backend/files/changes.h"
#include "backend/files/files_test_util.h"
#include "backend/files/index_test_util.h"
#include "backend/files/temp_names.h"
#include "platform/log/log.h"

namespace quenlow::files {
namespace {

using testing::eventually;
using testing::Picture;
using testing::picture;
using testing::TempTree;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("a.txt", "a");
    tree_.dir("sub");
    tree_.file("sub/b.txt", "b");
    tree_.dir("sub/deep");
    tree_.file("sub/deep/c.txt", "c");
    tree_.dir("other");
    index_ = std::make_shared<Index>(tree_.root());
  }

  void start(WatcherOptions options = {}) {
    options.settle = std::chrono::milliseconds(5);
    options.batch = std::chrono::milliseconds(20);
    Result<std::unique_ptr<Watcher>> started = Watcher::Start(index_, options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    watcher_ = std::move(*started);
    ASSERT_TRUE(watcher_->waitReady(std::chrono::seconds(5)));
  }

  // Waits until the index pictures want; on a time-out the last picture is compared, so the
  // failure shows the difference.
  void expectPicture(const Picture& want) {
    eventually([&] { return picture(*index_) == want; });
    EXPECT_EQ(picture(*index_), want);
  }

  bool described(const std::string& key) { return index_->GetMetadataInfo(key).second; }

  const Picture start_ = {{"/", {"a.txt"}},
                          {"sub", {"b.txt"}},
                          {"sub/deep", {"c.txt"}},
                          {"other", {}}};
  TempTree tree_;
  TempTree outside_;
  std::shared_ptr<Index> index_;
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(WatcherTest, CreateWriteAndRemoveFollowTheTree) {
  start();
  EXPECT_EQ(picture(*index_), start_);
  EXPECT_EQ(watcher_->watchCount(), 4u);

  FileInfo info;
  ASSERT_TRUE(index_->UpdateFileMetadata("sub/b.txt", info));
  ASSERT_TRUE(index_->UpdateFileMetadata("sub", info));
  ASSERT_TRUE(index_->UpdateFileMetadata("other", info));
  tree_.file("sub/b.txt", "written again");
  EXPECT_TRUE(eventually([&] { return !described("sub/b.txt") && !described("sub"); }));
  EXPECT_TRUE(described("other"));

  tree_.file("sub/new.txt", "n");
  ASSERT_EQ(::chmod(tree_.at("a.txt").c_str(), 0600), 0);
  ASSERT_TRUE(index_->UpdateFileMetadata("a.txt", info));
  std::filesystem::remove(tree_.at("sub/deep/c.txt"));
  expectPicture({{"/", {"a.txt"}},
                 {"sub", {"b.txt", "new.txt"}},
                 {"sub/deep", {}},
                 {"other", {}}});
  EXPECT_TRUE(eventually([&] { return !described("a.txt"); }));
}

TEST_F(WatcherTest, RootGivenAsALinkIsWatched) {
  outside_.link(tree_.root(), "link");
  index_ = std::make_shared<Index>(outside_.at("link"));
  start();
  EXPECT_EQ(watcher_->watchCount(), 4u);
  tree_.file("top.txt", "t");
  Picture want = start_;
  want["/"] = {"a.txt", "top.txt"};
  expectPicture(want);
}

TEST_F(WatcherTest, RenamesWithinAndAcrossFolders) {
  start();
  std::filesystem::rename(tree_.at("a.txt"), tree_.at("renamed.txt"));
  std::filesystem::rename(tree_.at("sub/b.txt"), tree_.at("other/b.txt"));
  expectPicture({{"/", {"renamed.txt"}},
                 {"sub", {}},
                 {"sub/deep", {"c.txt"}},
                 {"other", {"b.txt"}}});

  // A folder renamed keeps its entries and its watches under the new name.
  std::filesystem::rename(tree_.at("sub"), tree_.at("other/moved"));
  expectPicture({{"/", {"renamed.txt"}},
                 {"other", {"b.txt"}},
                 {"other/moved", {}},
                 {"other/moved/deep", {"c.txt"}}});
  tree_.file("other/moved/deep/later.txt", "l");
  expectPicture({{"/", {"renamed.txt"}},
                 {"other", {"b.txt"}},
                 {"other/moved", {}},
                 {"other/moved/deep", {"c.txt", "later.txt"}}});
  EXPECT_EQ(watcher_->watchCount(), 4u);
}

TEST_F(WatcherTest, TreesMovedInAndOut) {
  start();
  outside_.dir("in");
  outside_.dir("in/x");
  outside_.file("in/x/f.txt", "f");
  std::filesystem::rename(outside_.at("in"), tree_.at("in"));
  Picture moved_in = start_;
  moved_in["in"] = {};
  moved_in["in/x"] = {"f.txt"};
  expectPicture(moved_in);
  tree_.file("in/x/g.txt", "watched once moved in");
  moved_in["in/x"] = {"f.txt", "g.txt"};
  expectPicture(moved_in);

  std::filesystem::rename(tree_.at("sub"), outside_.at("gone"));
  expectPicture({{"/", {"a.txt"}}, {"other", {}}, {"in", {}}, {"in/x", {"f.txt", "g.txt"}}});
  EXPECT_TRUE(eventually([&] { return watcher_->watchCount() == 4; }));
  // What happens out of the tree is no longer seen.
  outside_.file("gone/h.txt", "h");
  tree_.file("other/marker", "m");
  expectPicture(
      {{"/", {"a.txt"}}, {"other", {"marker"}}, {"in", {}}, {"in/x", {"f.txt", "g.txt"}}});
}

// The server moves a folder aside under a temporary name while it replaces or removes it, and
// puts copies in place from one: the index never shows the temporary name.
TEST_F(WatcherTest, FoldersMovedToAndFromTemporaryNamesAreNotCarried) {
  start();
  Result<std::string> aside = ServerTempNames().Make("sub");
  ASSERT_TRUE(aside.ok());
  std::filesystem::rename(tree_.at("sub"), tree_.at(*aside));
  expectPicture({{"/", {"a.txt"}}, {"other", {}}});
  tree_.file(*aside + "/written-while-aside.txt", "w");
  tree_.file("other/marker", "m");
  expectPicture({{"/", {"a.txt"}}, {"other", {"marker"}}});

  std::filesystem::rename(tree_.at(*aside), tree_.at("back"));
  expectPicture({{"/", {"a.txt"}},
                 {"other", {"marker"}},
                 {"back", {"b.txt", "written-while-aside.txt"}},
                 {"back/deep", {"c.txt"}}});
}

TEST_F(WatcherTest, NewDeepTreeIsReadAsItAppears) {
  start();
  // Files land in each new folder before the watcher can have watched it.
  std::filesystem::create_directories(tree_.at("n1/n2/n3/n4"));
  tree_.file("n1/n2/n3/n4/leaf.txt", "leaf");
  tree_.file("n1/top.txt", "top");
  Picture want = start_;
  want["n1"] = {"top.txt"};
  want["n1/n2"] = {};
  want["n1/n2/n3"] = {};
  want["n1/n2/n3/n4"] = {"leaf.txt"};
  expectPicture(want);
  tree_.file("n1/n2/n3/after.txt", "a");
  want["n1/n2/n3"] = {"after.txt"};
  expectPicture(want);
}

TEST_F(WatcherTest, FolderReplacedByAFile) {
  start();
  std::filesystem::remove_all(tree_.at("sub"));
  tree_.file("sub", "a file now");
  expectPicture({{"/", {"a.txt", "sub"}}, {"other", {}}});
  EXPECT_TRUE(eventually([&] { return watcher_->watchCount() == 2; }));
}

// Removed and made again at once, perhaps with the old inode number: the new folder is read and
// watched.
TEST_F(WatcherTest, FolderRemovedAndMadeAgain) {
  start();
  std::filesystem::remove_all(tree_.at("sub"));
  tree_.dir("sub");
  tree_.file("sub/n.txt", "n");
  Picture want = start_;
  want.erase("sub/deep");
  want["sub"] = {"n.txt"};
  expectPicture(want);
  tree_.file("sub/later.txt", "l");
  want["sub"] = {"n.txt", "later.txt"};
  expectPicture(want);
}

// A folder being removed is first renamed aside under a server temporary name: it leaves the
// index then, and no entry is kept under the temporary name (which no listing shows and no
// removal event would clear).
TEST_F(WatcherTest, FolderMovedAsideUnderATemporaryNameLeavesTheIndex) {
  start();
  Result<std::string> aside = ServerTempNames().Make("sub");
  ASSERT_TRUE(aside.ok());
  std::filesystem::rename(tree_.at("sub"), tree_.at(*aside));
  tree_.file("after.txt", "a");
  expectPicture({{"/", {"a.txt", "after.txt"}}, {"other", {}}});
  EXPECT_TRUE(eventually([&] { return watcher_->watchCount() == 2; }));
  std::filesystem::remove_all(tree_.at(*aside));
  tree_.file("later.txt", "l");
  expectPicture({{"/", {"a.txt", "after.txt", "later.txt"}}, {"other", {}}});
}

TEST_F(WatcherTest, ChangesDuringTheFirstPassAreKept) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      std::string dir = "w" + std::to_string(i % 5);
      tree_.dir(dir);
      tree_.file(dir + "/f" + std::to_string(i), "x");
    }
  });
  start();
  writer.join();
  Picture want = start_;
  for (int i = 0; i < 200; ++i) want["w" + std::to_string(i % 5)].insert("f" + std::to_string(i));
  expectPicture(want);
}

TEST_F(WatcherTest, OwnOperationsAreVisibleAtOnce) {
  start();
  FileInfo info;
  ASSERT_TRUE(index_->UpdateFileMetadata("other", info));
  tree_.dir("other/made");
  tree_.file("other/made/up.txt", "u");
  std::filesystem::remove(tree_.at("a.txt"));
  ApplyPathChanges(*index_, {tree_.at("other/made"), tree_.at("a.txt")});
  // No waiting: the call returns with the index up to date and the new folder watched.
  Picture want = start_;
  want["/"] = {};
  want["other/made"] = {"up.txt"};
  EXPECT_EQ(picture(*index_), want);
  EXPECT_FALSE(described("other"));
  EXPECT_EQ(watcher_->watchCount(), 5u);
}

TEST_F(WatcherTest, NewFilesInALargeFolderReadNoFolder) {
  constexpr int kFolderSize = 300, kNew = 20;
  for (int i = 0; i < kFolderSize; ++i) tree_.file("other/f" + std::to_string(i), "x");
  start();
  const uint64_t reads = index_->directoryReads();
  for (int i = 0; i < kNew; ++i) tree_.file("other/new" + std::to_string(i), "n");
  std::filesystem::remove(tree_.at("other/f0"));
  EXPECT_TRUE(eventually([&] {
    std::set<std::string> names = picture(*index_)["other"];
    return names.size() == kFolderSize + kNew - 1 && !names.contains("f0");
  }));
  EXPECT_EQ(index_->directoryReads(), reads);
  // A new folder is read once it is watched.
  tree_.dir("other/made");
  tree_.file("other/made/m.txt", "m");
  EXPECT_TRUE(eventually([&] { return picture(*index_)["other/made"].contains("m.txt"); }));
  EXPECT_GE(index_->directoryReads(), reads + 1);
  EXPECT_LE(index_->directoryReads(), reads + 2);
}

TEST_F(WatcherTest, OutOfWatchesFallsBackToReadingAgain) {
  log::Capture log;
  WatcherOptions options;
  options.max_watches = 2;
  options.fallback = std::chrono::milliseconds(20);
  start(options);
  EXPECT_EQ(picture(*index_), start_);
  EXPECT_EQ(watcher_->watchCount(), 2u);
  EXPECT_EQ(watcher_->unwatchedCount(), 2u);

  // Every folder, watched or not, follows the changes.
  FileInfo info;
  ASSERT_TRUE(index_->UpdateFileMetadata("other", info));
  tree_.file("a.txt", "changed");
  tree_.file("sub/n.txt", "n");
  tree_.file("sub/deep/n.txt", "n");
  tree_.file("other/n.txt", "n");
  tree_.dir("other/newdir");
  expectPicture({{"/", {"a.txt"}},
                 {"sub", {"b.txt", "n.txt"}},
                 {"sub/deep", {"c.txt", "n.txt"}},
                 {"other", {"n.txt"}},
                 {"other/newdir", {}}});
  EXPECT_TRUE(eventually([&] { return watcher_->fallbackRounds() >= 2; }));
  EXPECT_FALSE(described("other"));  // unwatched, but its listing changed

  int said = 0;
  for (const std::string& line : log.Messages()) {
    if (line.find("out of inotify watches") != std::string::npos) {
      ++said;
      EXPECT_NE(line.find("need 4 watches, 2 could be watched"), std::string::npos) << line;
      EXPECT_NE(line.find("fs.inotify.max_user_watches"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(said, 1);
}

TEST_F(WatcherTest, OverflowReadsEverythingAgain) {
  log::Capture log;
  start();
  FileInfo info;
  ASSERT_TRUE(index_->UpdateFileMetadata("sub/b.txt", info));
  // What lost events would leave behind: an entry that no longer pictures its folder.
  ASSERT_EQ(index_->putDirectory("sub", DirectoryListing{}, index_->changeSeq()).kind,
            PutOutcome::Kind::kStored);
  {
    sync::ReaderLock lock(index_->mu);
    ASSERT_EQ(index_->Directories.count("sub/deep"), 0u);
  }
  watcher_->simulateOverflow();
  EXPECT_TRUE(eventually([&] { return watcher_->rescans() == 1; }));
  expectPicture(start_);
  EXPECT_FALSE(described("sub/b.txt"));
  watcher_->simulateOverflow();
  EXPECT_TRUE(eventually([&] { return watcher_->rescans() == 2; }));

  int said = 0;
  for (const std::string& line : log.Messages()) {
    if (line.find("event queue overflowed") != std::string::npos) ++said;
  }
  EXPECT_EQ(said, 1);
  // Still watching afterwards.
  tree_.file("other/after.txt", "a");
  Picture want = start_;
  want["other"] = {"after.txt"};
  expectPicture(want);
}

// For file systems whose changes are not all reported (network mounts): passes every interval.
TEST_F(WatcherTest, PassesEveryIntervalCatchWhatNoEventReported) {
  WatcherOptions options;
  options.interval = std::chrono::milliseconds(20);
  start(options);
  // What a change made on another machine would leave behind: an entry out of date.
  ASSERT_EQ(index_->putDirectory("sub/deep", DirectoryListing{}, index_->changeSeq()).kind,
            PutOutcome::Kind::kStored);
  expectPicture(start_);
  EXPECT_EQ(watcher_->rescans(), 0u);
}

}  // namespace
}  // namespace quenlow::files
