/*
 * Checks the index first by hand and then against real directories. The first tests feed made-up
 * listings, names and descriptions straight into an Index, and compare its entries, counts and the
 * keys reported as added or removed. A store carries the change number taken before its read, so
 * the tests can replay a late read by reusing an old number. The TreeSyncTest cases build a tree
 * on disk, fill an index with syncTree, change the tree and sync again. In both halves a parent
 * must have its entry before a child can be stored.
 */
#include "backend/files/tree_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "backend/files/dir_reader.h"
#include "backend/files/files_test_util.h"
#include "backend/files/name_filter.h"
#include "backend/files/name_sync.h"
#include "backend/files/index_test_util.h"

namespace quenlow::files {
namespace {

using testing::Picture;
using testing::picture;
using testing::TempTree;

// The names in files are joined by ";". The count is given separately and must agree with them,
// since the tests compare it with NumFiles.
DirectoryListing listingOf(std::string files, int64_t count,
                           std::vector<Subdirectory> subdirs = {}) {
  DirectoryListing l;
  l.files = std::move(files);
  l.fileCount = count;
  l.subdirs = std::move(subdirs);
  return l;
}

// Takes index.mu itself, so the tests call it outside the blocks where they hold that lock.
int64_t numFiles(const Index& index) {
  sync::ReaderLock lock(index.mu);
  return index.NumFiles;
}

int64_t numDirs(const Index& index) {
  sync::ReaderLock lock(index.mu);
  return index.NumDirs;
}

TEST(PutDirectoryTest, KeepsCountsAndRefusesStaleReads) {
  Index index("/nowhere");
  uint64_t seq = index.changeSeq();
  // Without an entry for the root, "a" has no parent and nothing is stored. The change number
  // therefore still serves for the root in the next step.
  ASSERT_EQ(index.putDirectory("a", listingOf("x", 1), seq).kind, PutOutcome::Kind::kNoParent);
  PutOutcome root = index.putDirectory("/", listingOf("r1;r2", 2, {{"a", 7}, {"b", 8}}), seq);
  ASSERT_EQ(root.kind, PutOutcome::Kind::kStored);
  EXPECT_EQ(root.added, (std::vector<std::string>{"a", "b"}));

  // A read that began before the entry's last write is refused, one that began after is stored.
  const uint64_t before = index.changeSeq();
  // The first store with this number succeeds and marks the entry as written later than it, so the
  // second store with the same number comes too late.
  ASSERT_EQ(index.putDirectory("a", listingOf("x;y", 2), before).kind, PutOutcome::Kind::kStored);
  EXPECT_EQ(index.putDirectory("a", listingOf("old", 1), before).kind,
            PutOutcome::Kind::kConflict);
  ASSERT_EQ(index.putDirectory("b", listingOf("", 0), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  // The files are r1, r2, x and y. The directories are a and b, as the root is not counted.
  EXPECT_EQ(numFiles(index), 4);
  EXPECT_EQ(numDirs(index), 2);
  // The same listing again (a pass over a quiet tree) writes nothing.
  const uint64_t quiet = index.changeSeq();
  ASSERT_EQ(index.putDirectory("a", listingOf("x;y", 2), quiet).kind, PutOutcome::Kind::kStored);
  // An equal listing must not move the change number, or a pass over an unchanged tree would make
  // other readers' results look stale.
  EXPECT_EQ(index.changeSeq(), quiet);

  // A read of b made before b was removed never brings it back.
  const uint64_t read_b = index.changeSeq();
  EXPECT_EQ(index.removeTree("b"), (std::vector<std::string>{"b"}));
  // A conflict makes readAndStore read the directory again, and that new read finds out whether it
  // is really gone.
  EXPECT_EQ(index.putDirectory("b", listingOf("z", 1), read_b).kind,
            PutOutcome::Kind::kConflict);
  EXPECT_FALSE(index.hasDirectory("b"));
  EXPECT_EQ(numDirs(index), 1);

  // The root read again without a: a goes with its files; a name back with another inode is
  // another directory, whose old entry goes.
  PutOutcome again = index.putDirectory("/", listingOf("r1", 1, {}), index.changeSeq());
  // The new root listing no longer names a, so its entry goes together with x and y; r2 has left
  // too, and r1 is the one file that remains.
  EXPECT_EQ(again.removed, (std::vector<std::string>{"a"}));
  EXPECT_EQ(picture(index), (Picture{{"/", {"r1"}}}));
  EXPECT_EQ(numFiles(index), 1);
  EXPECT_EQ(numDirs(index), 0);
  ASSERT_EQ(index.putDirectory("/", listingOf("", 0, {{"c", 1}}), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  ASSERT_EQ(index.putDirectory("c", listingOf("f", 1), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  // The name stays c but the inode goes from 1 to 2. The key is therefore reported twice: as
  // removed, so that its watch goes, and as added, so that the new directory gets read.
  PutOutcome swapped = index.putDirectory("/", listingOf("", 0, {{"c", 2}}), index.changeSeq());
  EXPECT_EQ(swapped.removed, (std::vector<std::string>{"c"}));
  EXPECT_EQ(swapped.added, (std::vector<std::string>{"c"}));
}

TEST(RenameTreeTest, MovesEntriesBelowAndFollowsParents) {
  Index index("/nowhere");
  // A failed ASSERT leaves just this lambda, not the test. The calls below run from parent to
  // child, because a key whose parent has no entry is refused.
  auto put = [&](const std::string& key, DirectoryListing l) {
    ASSERT_EQ(index.putDirectory(key, std::move(l), index.changeSeq()).kind,
              PutOutcome::Kind::kStored);
  };
  put("/", listingOf("", 0, {{"a", 1}, {"dest", 2}}));
  put("a", listingOf("f", 1, {{"deep", 3}}));
  put("a/deep", listingOf("g", 1));
  put("dest", listingOf("", 0));

  // Two entries move, a and a/deep, and their files go with them without any new read.
  auto moved = index.renameTree("a", "dest/b");
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(picture(index),
            (Picture{{"/", {}}, {"dest", {}}, {"dest/b", {"f"}}, {"dest/b/deep", {"g"}}}));
  {
    sync::ReaderLock lock(index.mu);
    // Both parents follow the move: the root loses a, and dest gains b with inode 1, the one a
    // had. A rename on disk keeps the inode too, so the next reading of dest matches.
    EXPECT_EQ(index.Directories.at("/").Subdirs, (std::vector<Subdirectory>{{"dest", 2}}));
    EXPECT_EQ(index.Directories.at("dest").Subdirs, (std::vector<Subdirectory>{{"b", 1}}));
  }
  // Reading dest again finds b under the inode it had: nothing is read or removed again.
  PutOutcome reread = index.putDirectory("dest", listingOf("", 0, {{"b", 1}}), index.changeSeq());
  EXPECT_TRUE(reread.removed.empty());
  EXPECT_TRUE(reread.added.empty());
  // The files are f and g; the directories are dest, dest/b and dest/b/deep.
  EXPECT_EQ(numFiles(index), 2);
  EXPECT_EQ(numDirs(index), 3);

  // Into a folder the index does not know: the entries go.
  moved = index.renameTree("dest/b", "unknown/b");
  EXPECT_EQ(moved.size(), 2u);
  // An empty second marks an entry that was dropped because its new parent has no entry.
  EXPECT_TRUE(moved[0].second.empty());
  EXPECT_EQ(picture(index), (Picture{{"/", {}}, {"dest", {}}}));
  EXPECT_EQ(numFiles(index), 0);
}

NameState fileNamed(std::string name) { return {std::move(name), NameState::Kind::kFile, 0}; }
NameState goneName(std::string name) { return {std::move(name), NameState::Kind::kGone, 0}; }
// The inode lets putNames tell a directory that stayed from another one put under the same name.
NameState dirNamed(std::string name, uint64_t ino) {
  return {std::move(name), NameState::Kind::kDirectory, ino};
}

// Single names of an entry, a few at a time (looked up one by one) and many at a time (one pass
// over the entry's names): both give the same entries and counts.
TEST(PutNamesTest, BringsSingleNamesInStep) {
  // The eight names below are given alone in the first round and among 28 in the second.
  for (size_t padding : {size_t{0}, size_t{20}}) {
    SCOPED_TRACE(padding);
    Index index("/nowhere");
    auto put = [&](const std::string& key, DirectoryListing l) {
      ASSERT_EQ(index.putDirectory(key, std::move(l), index.changeSeq()).kind,
                PutOutcome::Kind::kStored);
    };
    put("/", listingOf("keep;gone;becomes-dir;x", 4, {{"d", 5}, {"swapped", 6}, {"to-file", 7}}));
    put("d", listingOf("in-d", 1));
    put("swapped", listingOf("old", 1, {{"below", 8}}));
    put("swapped/below", listingOf("older", 1));
    put("to-file", listingOf("", 0));
    // Taken before putNames removes anything; it is used again further down as a number that has
    // become too old.
    const uint64_t before = index.changeSeq();

    // Names that are not there and stay away change nothing, whatever their number.
    std::vector<NameState> names;
    for (size_t i = 0; i < padding; ++i) names.push_back(goneName("absent-" + std::to_string(i)));
    names.push_back(fileNamed("keep"));
    names.push_back(goneName("gone"));
    names.push_back(fileNamed("new"));
    names.push_back(dirNamed("becomes-dir", 9));
    names.push_back(dirNamed("d", 5));
    names.push_back(dirNamed("swapped", 10));
    names.push_back(fileNamed("to-file"));
    names.push_back(fileNamed("x"));

    NamesOutcome out = index.putNames("/", names, before);
    ASSERT_EQ(out.kind, NamesOutcome::Kind::kStored);
    // The inode of swapped changed from 6 to 10, so the old directory goes with what was below it.
    // The name to-file is a file now, so its directory entry goes. The name becomes-dir was a file
    // and had no entry to lose.
    EXPECT_EQ(out.removed, (std::vector<std::string>{"swapped", "swapped/below", "to-file"}));
    EXPECT_EQ(out.added, (std::vector<std::string>{"becomes-dir", "swapped"}));
    // The inode of d is still 5, so its entry stays and it is not listed for reading.
    EXPECT_EQ(out.kept, (std::vector<std::string>{"d"}));
    // The directories becomes-dir and swapped are missing here, although the root names them as
    // subdirectories below: they get entries of their own once somebody reads them.
    EXPECT_EQ(picture(index), (Picture{{"/", {"keep", "new", "to-file", "x"}}, {"d", {"in-d"}}}));
    {
      sync::ReaderLock lock(index.mu);
      EXPECT_EQ(index.Directories.at("/").Subdirs,
                (std::vector<Subdirectory>{{"becomes-dir", 9}, {"d", 5}, {"swapped", 10}}));
    }
    // Four files in the root and in-d make 5. Of the directories just d has an entry, so the count
    // is 1 although the root names three.
    EXPECT_EQ(numFiles(index), 5);
    EXPECT_EQ(numDirs(index), 1);

    // The same names again write nothing; a look made before the last removal is refused, one
    // at a directory without an entry finds none.
    const uint64_t quiet = index.changeSeq();
    EXPECT_EQ(index.putNames("/", names, quiet).kind, NamesOutcome::Kind::kStored);
    EXPECT_EQ(index.changeSeq(), quiet);
    EXPECT_EQ(index.putNames("/", {goneName("x")}, before).kind, NamesOutcome::Kind::kConflict);
    EXPECT_EQ(index.putNames("nothing", {fileNamed("y")}, quiet).kind,
              NamesOutcome::Kind::kNoEntry);
    // Four files and three subdirectories. The -1 below sets a missing entry apart from an empty
    // one, which would give 0.
    EXPECT_EQ(index.entryCount("/"), 7);
    EXPECT_EQ(index.entryCount("nothing"), -1);
  }
}

// Writers of different names in one directory (uploads side by side) do not refuse each
// other; a look made before the directory was read again as a whole is refused.
TEST(PutNamesTest, OtherNamesStoredMeanwhileDoNotConflict) {
  Index index("/nowhere");
  ASSERT_EQ(index.putDirectory("/", listingOf("a", 1), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  // This number is older than the store of b, yet c is accepted with it, because storing b did not
  // touch the name c.
  const uint64_t looked = index.changeSeq();
  EXPECT_EQ(index.putNames("/", {fileNamed("b")}, index.changeSeq()).kind,
            NamesOutcome::Kind::kStored);
  EXPECT_EQ(index.putNames("/", {fileNamed("c")}, looked).kind, NamesOutcome::Kind::kStored);
  EXPECT_EQ(picture(index), (Picture{{"/", {"a", "b", "c"}}}));

  ASSERT_EQ(index.putDirectory("/", listingOf("a;b;c;d", 4), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  // The whole directory was stored after this look, so the look may be older than what the listing
  // says about d. The name must stay.
  EXPECT_EQ(index.putNames("/", {goneName("d")}, looked).kind, NamesOutcome::Kind::kConflict);
  EXPECT_EQ(picture(index), (Picture{{"/", {"a", "b", "c", "d"}}}));
}

// A large entry (whose names get a filter) against a plain set of names, over many single-name
// changes: more names join than its filter was first sized for, names leave and come back.
TEST(PutNamesTest, LargeEntryFollowsSingleNames) {
  Index index("/nowhere");
  std::set<std::string> model;
  std::string files;
  for (int i = 0; i < 600; ++i) {
    std::string name = "name-" + std::to_string(i);
    files += (files.empty() ? "" : ";") + name;
    model.insert(name);
  }
  ASSERT_EQ(index.putDirectory("/", listingOf(files, 600), index.changeSeq()).kind,
            PutOutcome::Kind::kStored);
  // A fixed seed and unsigned wrap-around give the same sequence in every run, so a failure can be
  // repeated.
  uint32_t random = 12345;
  for (int op = 0; op < 4000; ++op) {
    random = random * 1103515245 + 12345;
    // Names come from a range of 2500 while the entry starts with 600. The changes therefore add
    // unknown names, add known ones again and remove names that are not there.
    const std::string name = "name-" + std::to_string((random >> 8) % 2500);
    // About two of three changes store a file, so the entry grows over the run.
    const bool is_file = (random >> 4) % 3 != 0;
    ASSERT_EQ(index.putNames("/", {is_file ? fileNamed(name) : goneName(name)}, index.changeSeq())
                  .kind,
              NamesOutcome::Kind::kStored);
    if (is_file) {
      model.insert(name);
    } else {
      model.erase(name);
    }
  }
  EXPECT_EQ(picture(index), (Picture{{"/", model}}));
  EXPECT_EQ(numFiles(index), static_cast<int64_t>(model.size()));
}

// The filter may claim a name it was not given, which costs a needless look, but it must not deny
// one it holds, since that name would then be taken for absent.
TEST(NameFilterTest, NeverForgetsANameAndRarelyClaimsOne) {
  NameFilter filter = NameFilter::Of("a;bb;ccc");
  for (const char* name : {"a", "bb", "ccc"}) EXPECT_TRUE(filter.mayHave(name)) << name;
  int claimed = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "other-" + std::to_string(i);
    if (i < 60) filter.add(name);
    // The 940 names from 60 on are not added, so a claim for one is false; fewer than 50 are
    // tolerated, about one in twenty.
    if (i >= 60 && filter.mayHave(name)) ++claimed;
  }
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(filter.mayHave("other-" + std::to_string(i)));
  EXPECT_LT(claimed, 50);
  // 3 + 60 = 63 names still fit the filter; ten more, 73 in all, must make it report full.
  EXPECT_FALSE(filter.full());
  for (int i = 0; i < 10; ++i) filter.add("more-" + std::to_string(i));
  EXPECT_TRUE(filter.full());
  // A filter built from nothing must answer yes, so that its answer rules out no name.
  EXPECT_TRUE(NameFilter().mayHave("anything"));
}

TEST(DescriptionDropTest, DropsBelowAndRefusesReadsMadeBefore) {
  Index index("/nowhere");
  FileInfo info;
  // The key docs2 shares the letters of docs but not the slash, so it must survive the drop.
  // UpdateFileMetadata is used because it creates missing entries, where SetFileMetadata would
  // return false.
  for (const char* key : {"docs", "docs/a.txt", "docs/sub/b", "docs2", "/", "/elsewhere/x"}) {
    ASSERT_TRUE(index.UpdateFileMetadata(key, info));
  }
  index.DropFileMetadataTree("docs");
  for (const char* key : {"docs", "docs/a.txt", "docs/sub/b"}) {
    EXPECT_FALSE(index.GetMetadataInfo(key).second) << key;
  }
  for (const char* key : {"docs2", "/", "/elsewhere/x"}) {
    EXPECT_TRUE(index.GetMetadataInfo(key).second) << key;
  }
  // Stands for a description read from disk before the drop. Storing it afterwards would bring
  // back what was dropped, so it is refused; with the current epoch the same store is accepted.
  const uint64_t epoch = index.descriptionEpoch();
  index.dropDescriptions({"docs2"});
  EXPECT_FALSE(index.storeDescriptionSince("docs2", info, epoch));
  EXPECT_FALSE(index.GetMetadataInfo("docs2").second);
  EXPECT_TRUE(index.storeDescriptionSince("docs2", info, index.descriptionEpoch()));
}

// Each test starts with entries for the root, sub and sub/deep, holding one file apiece, already
// read from a real tree.
class TreeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("a.txt", "a");
    tree_.dir("sub");
    tree_.file("sub/b.txt", "b");
    tree_.dir("sub/deep");
    tree_.file("sub/deep/c.txt", "c");
    index_ = std::make_shared<Index>(tree_.root());
    ASSERT_TRUE(syncTree(*index_, "/", 2).ok());
  }
  TempTree tree_;
  std::shared_ptr<Index> index_;
};

TEST_F(TreeSyncTest, DirectoryReadAgainFindsNewTreesAndLosesGoneOnes) {
  tree_.dir("new");
  tree_.dir("new/x");
  tree_.dir("new/x/y");
  tree_.file("new/x/y/z.txt", "z");
  std::filesystem::remove_all(tree_.at("sub/deep"));
  ASSERT_TRUE(syncDirectory(*index_, "/").ok());
  // The first call found sub already known with the same inode and did not read it again, so sub
  // needs a call of its own to lose deep. The tree under new came in whole, because syncDirectory
  // reads new subdirectories down to the bottom.
  ASSERT_TRUE(syncDirectory(*index_, "sub").ok());
  EXPECT_EQ(picture(*index_), (Picture{{"/", {"a.txt"}},
                                       {"sub", {"b.txt"}},
                                       {"new", {}},
                                       {"new/x", {}},
                                       {"new/x/y", {"z.txt"}}}));
  EXPECT_EQ(numDirs(*index_), 4);
  EXPECT_EQ(numFiles(*index_), 3);
}

TEST_F(TreeSyncTest, FolderReplacedByFileOrByAnotherFolder) {
  std::filesystem::remove_all(tree_.at("sub"));
  tree_.file("sub", "now a file");
  // The root listing now has sub as a file, so the entries sub and sub/deep go in one step.
  ASSERT_TRUE(syncDirectory(*index_, "/").ok());
  EXPECT_EQ(picture(*index_), (Picture{{"/", {"a.txt", "sub"}}}));

  // A folder put in place of another under the same name is read as the new one.
  std::filesystem::remove(tree_.at("sub"));
  tree_.dir("sub");
  tree_.dir("sub/old");
  ASSERT_TRUE(syncDirectory(*index_, "/").ok());
  // Made while the old sub still exists, so the two directories cannot share an inode. Otherwise
  // the file system might give the freed number to the new one, and the swap would look like no
  // change.
  tree_.dir("other");
  tree_.file("other/o.txt", "o");
  std::filesystem::remove_all(tree_.at("sub"));
  std::filesystem::rename(tree_.at("other"), tree_.at("sub"));
  ASSERT_TRUE(syncDirectory(*index_, "/").ok());
  EXPECT_EQ(picture(*index_), (Picture{{"/", {"a.txt"}}, {"sub", {"o.txt"}}}));
}

TEST_F(TreeSyncTest, ChangedPathsReadTheirNearestKnownFolder) {
  tree_.dir("sub/deep/n1");
  tree_.dir("sub/deep/n1/n2");
  tree_.file("sub/deep/n1/n2/f", "f");
  tree_.file("sub/new.txt", "n");
  // The nearest known folder for the first path is sub/deep; reading it finds n1 as new and then
  // everything below. The last two paths must leave no trace in the index.
  syncPaths(*index_, {"sub/deep/n1/n2/f", "sub/new.txt", "outside/../../x", "/elsewhere"});
  EXPECT_EQ(picture(*index_), (Picture{{"/", {"a.txt"}},
                                       {"sub", {"b.txt", "new.txt"}},
                                       {"sub/deep", {"c.txt"}},
                                       {"sub/deep/n1", {}},
                                       {"sub/deep/n1/n2", {"f"}}}));

  // An index never filled stays empty.
  Index empty(tree_.root());
  // Not even the root has an entry here, so there is no known folder to read.
  syncPaths(empty, {"a.txt", "sub"});
  EXPECT_TRUE(picture(empty).empty());
}

TEST_F(TreeSyncTest, UnreadableRootFailsAndChangesNothing) {
  Index missing(tree_.at("missing"));
  Result<IndexPass> pass = syncTree(missing, "/", 1);
  ASSERT_FALSE(pass.ok());
  // For the root a missing directory is an error. For another key readAndStore would remove the
  // entries and report success.
  EXPECT_TRUE(isGone(pass.error()));
  EXPECT_FALSE(syncDirectory(missing, "/").ok());
  EXPECT_TRUE(picture(missing).empty());
}

}  // namespace
}  // namespace quenlow::files
