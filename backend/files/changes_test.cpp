// Tests of the change notification: stored descriptions dropped and index entries rebuilt from a
// temporary host tree.
#include "backend/files/changes.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>

#include "backend/files/files_test_util.h"
#include "backend/files/temp_names.h"

namespace quenlow::files {
namespace {

class ChangesTest : public ::testing::Test {
 protected:
  ChangesTest() : index_(tree_.root()) {
    tree_.dir("docs");
    tree_.file("docs/a.txt", "a");
    index_.Directories["/"].Files = "top.txt";
    index_.Directories["docs"].Files = "a.txt";
    index_.UpdateFileMetadata("docs", FileInfo{});
    index_.UpdateFileMetadata("docs/a.txt", FileInfo{});
    index_.UpdateFileMetadata("other.txt", FileInfo{});
  }

  std::string files(const std::string& key) {
    auto it = index_.Directories.find(key);
    return it == index_.Directories.end() ? "<none>" : it->second.Files;
  }

  testing::TempTree tree_;
  Index index_;
};

TEST_F(ChangesTest, NewFileJoinsItsParentAndDropsTheParentsDescription) {
  tree_.file("docs/b.txt", "b");
  ApplyPathChanges(index_, {tree_.at("docs/b.txt")});
  EXPECT_EQ(files("docs"), "a.txt;b.txt");
  EXPECT_EQ(index_.storedMetadata("docs"), nullptr);
  EXPECT_NE(index_.storedMetadata("docs/a.txt"), nullptr);
  ApplyPathChanges(index_, {tree_.at("docs/b.txt")});
  EXPECT_EQ(files("docs"), "a.txt;b.txt");
}

TEST_F(ChangesTest, RemovedFolderLeavesWithEverythingUnderIt) {
  index_.Directories["docs/sub"].Files = "x";
  std::filesystem::remove_all(tree_.at("docs"));
  ApplyPathChanges(index_, {tree_.at("docs")});
  EXPECT_EQ(files("docs"), "<none>");
  EXPECT_EQ(files("docs/sub"), "<none>");
  EXPECT_EQ(index_.storedMetadata("docs/a.txt"), nullptr);
  EXPECT_NE(index_.storedMetadata("other.txt"), nullptr);
  EXPECT_EQ(files("/"), "top.txt");
}

TEST_F(ChangesTest, MovedFolderIsReadUnderItsNewName) {
  tree_.dir("docs/inner");
  tree_.file("docs/inner/c.txt", "c");
  ::rename(tree_.at("docs").c_str(), tree_.at("moved").c_str());
  ApplyPathChanges(index_, {tree_.at("docs"), tree_.at("moved")});
  EXPECT_EQ(files("docs"), "<none>");
  EXPECT_EQ(files("moved"), "a.txt");
  EXPECT_EQ(files("moved/inner"), "c.txt");
}

TEST_F(ChangesTest, RemovedFileLeavesItsParentsNames) {
  index_.Directories["docs"].Files = "first;a.txt;last";
  ::remove(tree_.at("docs/a.txt").c_str());
  ApplyPathChanges(index_, {tree_.at("docs/a.txt")});
  EXPECT_EQ(files("docs"), "first;last");
  EXPECT_EQ(index_.storedMetadata("docs/a.txt"), nullptr);
}

TEST_F(ChangesTest, TemporaryFilesAndOutsidePathsChangeNothing) {
  Result<std::string> tmp = ServerTempNames().Make("up.bin");
  ASSERT_TRUE(tmp.ok());
  tree_.file("docs/" + *tmp, "partial");
  tree_.file("docs/seen.txt", "x");
  ApplyPathChanges(index_, {tree_.at("docs/" + *tmp), "/elsewhere/file"});
  EXPECT_EQ(files("docs"), "a.txt");
  // A folder read afresh leaves the temporary file out too (in the directory's own order).
  ApplyPathChanges(index_, {tree_.at("docs")});
  const std::string names = files("docs");
  EXPECT_TRUE(names == "a.txt;seen.txt" || names == "seen.txt;a.txt") << names;
}

}  // namespace
}  // namespace quenlow::files
