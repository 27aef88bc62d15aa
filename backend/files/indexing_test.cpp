#include "backend/files/indexing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "backend/files/files_test_util.h"
#include "backend/settings/config.h"

namespace quenlow::files {
namespace {

TEST(MakeIndexPathTest, Examples) {
  const struct {
    std::string path, root, want;
  } cases[] = {
      {"/srv", "/srv", "/"},
      {"/srv/", "/srv", "/"},
      {"/srv/docs/a.txt", "/srv", "docs/a.txt"},
      {"/srv/docs/", "/srv", "docs"},
      {"/srv/users/ann/docs/a.txt", "/srv", "users/ann/docs/a.txt"},
      {"/srvx/a", "/srv", "/srvx/a"},
      {"/other/a/", "/srv", "/other/a"},
      {"", "/srv", "/"},
      {"/", "/srv", "/"},
      {"/docs", "/srv", "/docs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeIndexPath(c.path, c.root), c.want) << c.path << " under " << c.root;
  }
}

TEST(IndexTest, StoredDescriptionsAreKeptApartFromDirectories) {
  testing::FakeClock clock;
  Index index("/srv", [&] { return clock.now(); });
  FileInfo info;
  info.Name = "a.txt";
  info.Size = 3;

  EXPECT_FALSE(index.GetMetadataInfo("docs/a.txt").second);
  EXPECT_FALSE(index.SetFileMetadata("docs/a.txt", info));  // no entry yet
  EXPECT_TRUE(index.UpdateFileMetadata("docs/a.txt", info));
  auto [stored, found] = index.GetMetadataInfo("docs/a.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.Size, 3);
  EXPECT_EQ(stored.CacheTime, clock.now());
  {
    sync::ReaderLock lock(index.mu);
    EXPECT_TRUE(index.Directories.empty());  // a search never sees described files
  }

  // The copy handed out is the caller's own.
  stored.Size = 99;
  EXPECT_EQ(index.GetMetadataInfo("docs/a.txt").first.Size, 3);

  clock.advance(std::chrono::seconds(5));
  info.Size = 4;
  EXPECT_TRUE(index.SetFileMetadata("docs/a.txt", info));
  EXPECT_EQ(index.storedMetadata("docs/a.txt")->Size, 4);
  EXPECT_EQ(index.storedMetadata("docs/a.txt")->CacheTime, clock.now());

  Directory docs;
  docs.Files = "a.txt;b.txt";
  index.SetDirectoryInfo("docs", docs);
  {
    sync::ReaderLock lock(index.mu);
    ASSERT_EQ(index.Directories.count("docs"), 1u);
    EXPECT_EQ(index.Directories.at("docs").Files, "a.txt;b.txt");
  }
  EXPECT_FALSE(index.GetMetadataInfo("docs").second);

  EXPECT_TRUE(index.DropFileMetadata("docs/a.txt"));
  EXPECT_FALSE(index.DropFileMetadata("docs/a.txt"));
  EXPECT_FALSE(index.GetMetadataInfo("docs/a.txt").second);
}

// A listing reads and stores its description while the index's lock is held: searches hold it
// shared for a whole walk, and a writer queued behind them turns new readers away, so the
// stored descriptions have a lock of their own.
TEST(IndexTest, StoredDescriptionsDoNotWaitForTheIndexLock) {
  Index index("/srv");
  FileInfo info;
  info.Name = "docs";
  ASSERT_TRUE(index.UpdateFileMetadata("docs", info));
  std::unique_lock held(index.mu);
  auto described = std::async(std::launch::async, [&] {
    const uint64_t epoch = index.descriptionEpoch();
    bool ok = index.storedMetadata("docs") != nullptr;
    ok = index.storeDescriptionSince("docs", info, epoch) && ok;
    ok = index.SetFileMetadata("docs", info) && ok;
    index.dropDescriptions({"other"});
    ok = index.DropFileMetadataTree("elsewhere") == 0 && ok;
    return index.GetMetadataInfo("docs").second && ok;
  });
  const bool done = described.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(done) << "the stored descriptions waited for the index's lock";
  EXPECT_TRUE(described.get());
}

TEST(IndexRegistryTest, OneIndexPerRoot) {
  IndexRegistry registry([] { return std::string(); });
  EXPECT_EQ(registry.rootPath(), "/srv");
  std::shared_ptr<Index> first = registry.GetIndex("/srv");
  EXPECT_EQ(first->Root, "/srv");
  EXPECT_EQ(registry.GetIndex("/srv"), first);
  EXPECT_EQ(registry.rootIndex(), first);
}

TEST(IndexRegistryTest, ConfiguredRootBecomesTheRootPath) {
  IndexRegistry registry([] { return std::string("/data/"); });
  // The first caller asks with the start value; the index is that of the configured root.
  std::shared_ptr<Index> index = registry.GetIndex("/srv");
  EXPECT_EQ(index->Root, "/data");
  EXPECT_EQ(registry.rootPath(), "/data");
  EXPECT_EQ(registry.GetIndex("/data"), index);
  // A caller that read the root path before it changed still gets the same index.
  EXPECT_EQ(registry.GetIndex("/srv"), index);
  EXPECT_EQ(registry.rootIndex(), index);
}

TEST(IndexRegistryTest, ConcurrentFirstCallsCreateOneIndex) {
  for (int round = 0; round < 20; ++round) {
    IndexRegistry registry([] { return std::string("/data"); });
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<Index>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back(
          [&, i] { got[i] = i % 2 ? registry.GetIndex("/srv") : registry.rootIndex(); });
    }
    for (auto& t : threads) t.join();
    std::set<Index*> distinct;
    for (const auto& g : got) distinct.insert(g.get());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    EXPECT_EQ(got[0]->Root, "/data");
  }
}

// The only test of this binary that touches the process-wide registry.
TEST(ProcessIndexesTest, RootPathComesFromConfig) {
  settings::Config.Server.Root = "/data/quenlow-test";
  std::shared_ptr<Index> index = GetIndex(rootPath());  // asked with "/srv", as at start-up
  EXPECT_EQ(index->Root, "/data/quenlow-test");
  EXPECT_EQ(rootPath(), "/data/quenlow-test");
  EXPECT_EQ(GetIndex(rootPath()), index);
  EXPECT_EQ(&Indexes(), &Indexes());
  settings::Config.Server.Root.clear();
}

}  // namespace
}  // namespace quenlow::files
