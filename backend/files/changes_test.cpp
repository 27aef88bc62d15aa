// Tests of the change notification: stored descriptions dropped and index entries brought up to
// date from a temporary host tree.
#include "backend/files/changes.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "backend/files/files_test_util.h"
#include "backend/files/index_test_util.h"
#include "backend/files/temp_names.h"
#include "backend/files/tree_sync.h"

namespace quenlow::files {
namespace {

using Names = std::set<std::string>;

// Each test starts from a small tree on disk that has been indexed once, with a few descriptions
// stored by hand. A test then alters the disk and names the altered paths to ApplyPathChanges;
// until that call the index still shows the old state.
class ChangesTest : public ::testing::Test {
 protected:
  ChangesTest() : index_(tree_.root()) {
    tree_.file("top.txt", "t");
    tree_.dir("docs");
    tree_.file("docs/a.txt", "a");
    tree_.dir("docs/sub");
    tree_.file("docs/sub/x", "x");
    EXPECT_TRUE(syncTree(index_, "/", 1).ok());
    index_.UpdateFileMetadata("docs", FileInfo{});
    index_.UpdateFileMetadata("docs/a.txt", FileInfo{});
    // No such file exists on disk; this description is there to show that unrelated ones survive a
    // change.
    index_.UpdateFileMetadata("other.txt", FileInfo{});
  }

  // The names of key's files; {"<none>"} when key has no entry.
  Names files(const std::string& key) {
    testing::Picture p = testing::picture(index_);
    auto it = p.find(key);
    return it == p.end() ? Names{"<none>"} : it->second;
  }

  // Must be declared before index_, whose constructor takes the tree's root: members are
  // initialised in order of declaration.
  testing::TempTree tree_;
  Index index_;
};

TEST_F(ChangesTest, NewFileJoinsItsParentAndDropsTheParentsDescription) {
  tree_.file("docs/b.txt", "b");
  ApplyPathChanges(index_, {tree_.at("docs/b.txt")});
  EXPECT_EQ(files("docs"), (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(index_.storedMetadata("docs"), nullptr);
  EXPECT_NE(index_.storedMetadata("docs/a.txt"), nullptr);
  // Reporting the same path twice must leave the names as they are.
  ApplyPathChanges(index_, {tree_.at("docs/b.txt")});
  EXPECT_EQ(files("docs"), (Names{"a.txt", "b.txt"}));
}

TEST_F(ChangesTest, RemovedFolderLeavesWithEverythingUnderIt) {
  std::filesystem::remove_all(tree_.at("docs"));
  // The folder is already gone, so only the index can still tell that it was a directory with
  // entries below it.
  ApplyPathChanges(index_, {tree_.at("docs")});
  EXPECT_EQ(files("docs"), Names{"<none>"});
  EXPECT_EQ(files("docs/sub"), Names{"<none>"});
  EXPECT_EQ(index_.storedMetadata("docs/a.txt"), nullptr);
  EXPECT_NE(index_.storedMetadata("other.txt"), nullptr);
  EXPECT_EQ(files("/"), Names{"top.txt"});
}

TEST_F(ChangesTest, MovedFolderIsReadUnderItsNewName) {
  tree_.dir("docs/inner");
  tree_.file("docs/inner/c.txt", "c");
  ::rename(tree_.at("docs").c_str(), tree_.at("moved").c_str());
  // Both ends of the rename go in one call. The folder docs/inner was never reported under its old
  // name, so finding it below "moved" shows that the tree was read from disk.
  ApplyPathChanges(index_, {tree_.at("docs"), tree_.at("moved")});
  EXPECT_EQ(files("docs"), Names{"<none>"});
  // Only file names are listed here; the subfolders inner and sub have entries of their own,
  // checked next.
  EXPECT_EQ(files("moved"), Names{"a.txt"});
  EXPECT_EQ(files("moved/inner"), Names{"c.txt"});
  EXPECT_EQ(files("moved/sub"), Names{"x"});
}

TEST_F(ChangesTest, RemovedFileLeavesItsParentsNames) {
  tree_.file("docs/first", "f");
  tree_.file("docs/last", "l");
  ApplyPathChanges(index_, {tree_.at("docs/first"), tree_.at("docs/last")});
  ::remove(tree_.at("docs/a.txt").c_str());
  ApplyPathChanges(index_, {tree_.at("docs/a.txt")});
  EXPECT_EQ(files("docs"), (Names{"first", "last"}));
  EXPECT_EQ(index_.storedMetadata("docs/a.txt"), nullptr);
}

TEST_F(ChangesTest, NewFoldersBelowUnknownOnesAreFoundFromTheNearestKnownOne) {
  std::filesystem::create_directories(tree_.at("docs/n1/n2"));
  tree_.file("docs/n1/n2/deep.txt", "d");
  // Only the deepest file is reported, though the index knows neither n1 nor n2 yet.
  ApplyPathChanges(index_, {tree_.at("docs/n1/n2/deep.txt")});
  EXPECT_EQ(files("docs/n1"), Names{});
  EXPECT_EQ(files("docs/n1/n2"), Names{"deep.txt"});
}

// A change to one entry of a folder costs a look at that entry, not a read of the folder: a
// folder is read only when it is new.
TEST_F(ChangesTest, ChangesInALargeFolderReadOnlyNewFolders) {
  tree_.dir("bulk");
  constexpr int kFolderSize = 300, kUploads = 20;
  for (int i = 0; i < kFolderSize; ++i) tree_.file("bulk/f" + std::to_string(i), "x");
  ASSERT_TRUE(syncTree(index_, "/", 1).ok());
  // Taken after the full sync, so that the reads counted from here on come from the reported
  // changes alone.
  const uint64_t reads = index_.directoryReads();

  for (int i = 0; i < kUploads; ++i) {
    tree_.file("bulk/up" + std::to_string(i), "u");
    ApplyPathChanges(index_, {tree_.at("bulk/up" + std::to_string(i))});
  }
  ::remove(tree_.at("bulk/f0").c_str());
  ApplyPathChanges(index_, {tree_.at("bulk/f0")});
  tree_.file("bulk/f1", "replaced");
  ApplyPathChanges(index_, {tree_.at("bulk/f1")});
  EXPECT_EQ(index_.directoryReads(), reads);
  Names want = files("bulk");
  // 300 files plus 20 uploads less the removed f0 make 319; replacing f1 changes no count.
  EXPECT_EQ(want.size(), size_t{kFolderSize + kUploads - 1});
  EXPECT_FALSE(want.contains("f0"));
  EXPECT_TRUE(want.contains("f1") && want.contains("up19"));

  // A new folder (with one inside) is read, once each; its removal reads nothing.
  std::filesystem::create_directories(tree_.at("bulk/made/inner"));
  tree_.file("bulk/made/inner/i.txt", "i");
  ApplyPathChanges(index_, {tree_.at("bulk/made")});
  // One read for made and one for made/inner; bulk itself is not read again.
  EXPECT_EQ(index_.directoryReads(), reads + 2);
  EXPECT_EQ(files("bulk/made/inner"), Names{"i.txt"});
  std::filesystem::remove_all(tree_.at("bulk/made"));
  ApplyPathChanges(index_, {tree_.at("bulk/made")});
  EXPECT_EQ(index_.directoryReads(), reads + 2);
  EXPECT_EQ(files("bulk/made"), Names{"<none>"});
  EXPECT_EQ(files("bulk"), want);
}

// Operations on many threads at once, each naming its own file: every name ends up listed once.
TEST_F(ChangesTest, ConcurrentUploadsIntoOneFolderAllArrive) {
  tree_.dir("many");
  for (int i = 0; i < 600; ++i) tree_.file("many/old" + std::to_string(i), "x");
  ASSERT_TRUE(syncTree(index_, "/", 1).ok());
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string rel = "many/t" + std::to_string(t) + "-" + std::to_string(i);
        tree_.file(rel, "u");
        ApplyPathChanges(index_, {tree_.at(rel)});
        // Holds for i = 0, 4, up to 36, so each thread removes 10 old files. Thread t takes
        // numbers from t * 100 to t * 100 + 36, so no two threads remove the same file, and the
        // highest, 536, is below 600.
        if (i % 4 == 0) {  // and one older file goes
          const std::string old = "many/old" + std::to_string(t * 100 + i);
          ::remove(tree_.at(old).c_str());
          ApplyPathChanges(index_, {tree_.at(old)});
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Names want;
  for (const auto& entry : std::filesystem::directory_iterator(tree_.at("many"))) {
    want.insert(entry.path().filename().string());
  }
  // 600 old files plus 240 uploads less 60 removals make 780. This checks the disk; the next line
  // holds the index to the same names.
  EXPECT_EQ(want.size(), size_t{600 + kThreads * kEach - kThreads * kEach / 4});
  EXPECT_EQ(files("many"), want);
}

TEST_F(ChangesTest, TemporaryFilesAndOutsidePathsChangeNothing) {
  // The name comes from the server's own generator, so that IsTempName recognises it.
  Result<std::string> tmp = ServerTempNames().Make("up.bin");
  ASSERT_TRUE(tmp.ok());
  tree_.file("docs/" + *tmp, "partial");
  tree_.file("docs/seen.txt", "x");
  ApplyPathChanges(index_, {tree_.at("docs/" + *tmp), "/elsewhere/file"});
  // The file seen.txt is on disk but was not reported, so its absence shows that docs was not read
  // again.
  EXPECT_EQ(files("docs"), Names{"a.txt"});
  // A folder read afresh leaves the temporary file out too.
  ApplyPathChanges(index_, {tree_.at("docs")});
  // Now seen.txt appears, which proves that the folder was read and the temporary file left out on
  // purpose.
  EXPECT_EQ(files("docs"), (Names{"a.txt", "seen.txt"}));
}

}  // namespace
}  // namespace quenlow::files
