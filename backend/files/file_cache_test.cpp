#include "backend/files/file_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <cerrno>
#include <deque>
#include <thread>

#include "backend/errors/errors.h"
#include "backend/files/files_test_util.h"
#include "platform/fs/counting_fs.h"
#include "platform/fs/mem_fs.h"
#include "platform/fs/os_fs.h"

namespace quenlow::files {
namespace {

using testing::DenyChecker;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::TempTree;

std::vector<std::string> names(const FileInfo& dir) {
  std::vector<std::string> out;
  for (const FileInfo& item : dir.Listing->Items) out.push_back(item.Name);
  return out;
}

// Background refreshes are held back until the test runs them, so "the next request still sees
// the old state" and "a later one sees the new" need no waiting.
class HeldTasks {
 public:
  Spawner spawner() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    };
  }
  size_t pending() {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }
  void runAll() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tree_.root().empty()); }

  FileOptions opts(std::shared_ptr<fs::Fs> tree, std::string path,
                   rules::Checker* checker = nullptr) {
    FileOptions o;
    o.Fs = std::move(tree);
    o.Path = std::move(path);
    o.Modify = true;
    o.Checker = checker;
    return o;
  }

  TempTree tree_;
  FakeClock clock_;
  IndexRegistry registry_{[this] { return tree_.root(); }, [this] { return clock_.now(); }};
  HeldTasks tasks_;
  FileCache cache_{registry_, tasks_.spawner()};
};

TEST_F(FileCacheTest, RepeatedRequestsReadNothing) {
  tree_.dir("users");
  tree_.dir("users/ann");
  tree_.file("users/ann/a.txt", "abc");
  auto counting =
      std::make_shared<fs::CountingFs>(std::make_shared<fs::OsFs>(tree_.at("users/ann")));
  FileOptions o = opts(counting, "/a.txt");

  Result<FileInfo> first = cache_.FileInfoFaster(o);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Size, 3);
  EXPECT_GT(counting->Touches(), 0);
  // Stored under the location relative to the index root.
  auto [stored, found] = registry_.rootIndex()->GetMetadataInfo("users/ann/a.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.CacheTime, clock_.now());

  counting->Reset();
  clock_.advance(std::chrono::milliseconds(1000));  // not more than one second
  Result<FileInfo> second = cache_.FileInfoFaster(o);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Size, 3);
  EXPECT_EQ(counting->Touches(), 0);
  EXPECT_EQ(tasks_.pending(), 0u);
}

TEST_F(FileCacheTest, StaleDescriptionIsRefreshedInTheBackground) {
  tree_.file("a.txt", "abc");
  auto tree = std::make_shared<fs::OsFs>(tree_.root());
  FileOptions o = opts(tree, "/a.txt");
  ASSERT_EQ(cache_.FileInfoFaster(o)->Size, 3);

  tree_.file("a.txt", "abcdef");
  clock_.advance(std::chrono::milliseconds(1001));
  EXPECT_EQ(cache_.FileInfoFaster(o)->Size, 3);  // the old size, a refresh started
  EXPECT_EQ(cache_.FileInfoFaster(o)->Size, 3);  // one refresh at a time
  EXPECT_EQ(tasks_.pending(), 1u);
  tasks_.runAll();
  EXPECT_EQ(cache_.FileInfoFaster(o)->Size, 6);
  EXPECT_EQ(tasks_.pending(), 0u);  // the refreshed description is fresh again
}

TEST_F(FileCacheTest, RefreshThatNeverRanCanBeClaimedAgain) {
  tree_.file("a.txt", "abc");
  int spawned = 0;
  FileCache dropping(registry_, [&spawned](std::function<void()>) { ++spawned; });
  FileOptions o = opts(std::make_shared<fs::OsFs>(tree_.root()), "/a.txt");
  ASSERT_TRUE(dropping.FileInfoFaster(o).ok());
  clock_.advance(std::chrono::seconds(2));
  ASSERT_TRUE(dropping.FileInfoFaster(o).ok());
  ASSERT_TRUE(dropping.FileInfoFaster(o).ok());
  EXPECT_EQ(spawned, 2);
}

TEST_F(FileCacheTest, RefreshDropsTheDescriptionOfAGonePath) {
  tree_.file("a.txt", "abc");
  FileOptions o = opts(std::make_shared<fs::OsFs>(tree_.root()), "/a.txt");
  ASSERT_TRUE(cache_.FileInfoFaster(o).ok());
  ASSERT_EQ(::unlink(tree_.at("a.txt").c_str()), 0);
  clock_.advance(std::chrono::seconds(2));
  EXPECT_TRUE(cache_.FileInfoFaster(o).ok());  // still the stored one
  tasks_.runAll();
  EXPECT_FALSE(registry_.rootIndex()->GetMetadataInfo("a.txt").second);
  Result<FileInfo> gone = cache_.FileInfoFaster(o);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(fs::IsNotExist(gone.error()));
}

TEST_F(FileCacheTest, RefusedAndMissingPaths) {
  tree_.file("secret.txt", "x");
  DenyChecker checker({"/secret"});
  FileOptions o = opts(std::make_shared<fs::OsFs>(tree_.root()), "/secret.txt", &checker);
  Result<FileInfo> refused = cache_.FileInfoFaster(o);
  EXPECT_EQ(refused.error().Errno(), EACCES);
  EXPECT_FALSE(registry_.rootIndex()->GetMetadataInfo("secret.txt").second);
  EXPECT_FALSE(cache_.refreshFileInfo(o));

  o.Path = "/missing";
  EXPECT_TRUE(fs::IsNotExist(cache_.FileInfoFaster(o).error()));
}

TEST_F(FileCacheTest, StoredDescriptionIsAdaptedToEachRequest) {
  tree_.dir("movies");
  tree_.file("movies/film.mp4", "");
  tree_.file("movies/film.srt", "");
  tree_.file("movies/notes.json", "{}");
  auto whole = std::make_shared<fs::OsFs>(tree_.root());
  auto scoped = std::make_shared<fs::OsFs>(tree_.at("movies"));

  FileOptions a = opts(whole, "/movies/film.mp4");
  a.Token = "t1";
  Result<FileInfo> by_a = cache_.FileInfoFaster(a);
  ASSERT_TRUE(by_a.ok());
  EXPECT_EQ(by_a->Type, "video");
  EXPECT_THAT(by_a->Subtitles, ElementsAre("/movies/film.srt"));

  // The same file through a tree rooted elsewhere, under another path text.
  FileOptions b = opts(scoped, "/film.mp4");
  Result<FileInfo> by_b = cache_.FileInfoFaster(b);
  ASSERT_TRUE(by_b.ok());
  EXPECT_EQ(by_b->Path, "/film.mp4");
  EXPECT_EQ(by_b->Fs, scoped);
  EXPECT_EQ(by_b->Token, "");
  EXPECT_THAT(by_b->Subtitles, ElementsAre("/film.srt"));
  EXPECT_EQ(by_b->RealPath(), tree_.at("movies/film.mp4"));

  // Text from stored metadata: "text" whatever Modify says, and never content.
  FileOptions text = opts(whole, "/movies/notes.json");
  text.Modify = false;
  text.Content = true;
  text.Expand = true;
  Result<FileInfo> notes = cache_.FileInfoFaster(text);
  EXPECT_EQ(notes->Type, "text");
  EXPECT_EQ(notes->Content, "");

  // Directories are typed too, and their entries' subtitles follow the caller's path.
  Result<FileInfo> dir = cache_.FileInfoFaster(opts(scoped, "/"));
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->Type, "blob");
  EXPECT_EQ(dir->Listing->Path, "/");
  Result<FileInfo> dir2 = cache_.FileInfoFaster(opts(whole, "/movies/"));
  EXPECT_EQ(dir2->Listing->Path, "/movies/");
  EXPECT_THAT(dir2->Listing->Items[0].Subtitles, ElementsAre("/movies/film.srt"));

  // What a caller does to his copy stays his.
  dir2->Listing->Sorting.By = "size";
  dir2->Listing->Items.clear();
  by_a->Checksums["md5"] = "x";
  EXPECT_EQ(cache_.FileInfoFaster(opts(whole, "/movies"))->Listing->Items.size(), 3u);
  EXPECT_EQ(cache_.FileInfoFaster(opts(whole, "/movies"))->Listing->Sorting.By, "");
  EXPECT_TRUE(cache_.FileInfoFaster(a)->Checksums.empty());
  ASSERT_TRUE(by_a->Checksum("sha1").ok());  // through the caller's own tree and path
  EXPECT_EQ(by_a->Checksums["sha1"], "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(FileCacheTest, ListingIsFilteredForEachCaller) {
  tree_.dir("d");
  tree_.file("d/a.txt", "");
  tree_.file("d/secret.txt", "");
  tree_.dir("d/secret-dir");
  tree_.dir("d/sub");
  auto tree = std::make_shared<fs::OsFs>(tree_.root());
  DenyChecker restricted({"/d/secret"});
  DenyChecker open;

  // Whoever stores the listing first, every caller sees what his own rules allow.
  for (bool restricted_first : {true, false}) {
    FileCache cache(registry_, tasks_.spawner());
    registry_.rootIndex()->DropFileMetadata("d");
    FileOptions r = opts(tree, "/d", &restricted);
    FileOptions w = opts(tree, "/d", &open);
    Result<FileInfo> first = cache.FileInfoFaster(restricted_first ? r : w);
    ASSERT_TRUE(first.ok());
    Result<FileInfo> limited = cache.FileInfoFaster(r);
    Result<FileInfo> full = cache.FileInfoFaster(w);
    EXPECT_THAT(names(*limited), ElementsAre("a.txt", "sub"));
    EXPECT_EQ(limited->Listing->NumDirs, 1);
    EXPECT_EQ(limited->Listing->NumFiles, 1);
    EXPECT_THAT(names(*full), ElementsAre("a.txt", "secret-dir", "secret.txt", "sub"));
    EXPECT_EQ(full->Listing->NumDirs, 2);
    EXPECT_EQ(full->Listing->NumFiles, 2);
  }
  // The stored listing itself holds every entry.
  EXPECT_EQ(registry_.rootIndex()->storedMetadata("d")->Listing->Items.size(), 4u);
}

TEST_F(FileCacheTest, UsersWithDifferentRootsGetTheirOwnFiles) {
  for (const char* d : {"users", "users/ann", "users/bob", "users/ann/docs", "users/bob/docs"}) {
    tree_.dir(d);
  }
  tree_.file("users/ann/docs/a.txt", "ann");
  tree_.file("users/bob/docs/a.txt", "bobby");
  auto ann = std::make_shared<fs::OsFs>(tree_.at("users/ann"));
  auto bob = std::make_shared<fs::OsFs>(tree_.at("users/bob"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cache_.FileInfoFaster(opts(ann, "/docs/a.txt"))->Size, 3);
    EXPECT_EQ(cache_.FileInfoFaster(opts(bob, "/docs/a.txt"))->Size, 5);
    EXPECT_THAT(names(*cache_.FileInfoFaster(opts(ann, "/docs"))), ElementsAre("a.txt"));
  }
  EXPECT_TRUE(registry_.rootIndex()->GetMetadataInfo("users/bob/docs/a.txt").second);

  // Trees without operating-system paths keep apart too.
  auto mem1 = std::make_shared<fs::MemFs>();
  auto mem2 = std::make_shared<fs::MemFs>();
  ASSERT_TRUE(fs::WriteFile(*mem1, "/a.txt", "1").ok());
  ASSERT_TRUE(fs::WriteFile(*mem2, "/a.txt", "22").ok());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cache_.FileInfoFaster(opts(mem1, "/a.txt"))->Size, 1);
    EXPECT_EQ(cache_.FileInfoFaster(opts(mem2, "/a.txt"))->Size, 2);
  }
}

// A path's lock lives only while a request uses it: neither missing paths nor described ones
// leave an entry behind.
TEST_F(FileCacheTest, PathLocksGoAfterTheirRequests) {
  auto tree = std::make_shared<fs::OsFs>(tree_.root());
  ASSERT_TRUE(fs::WriteFile(*tree, "/a.txt", "1").ok());
  for (int i = 0; i < 1000; ++i) {
    Result<FileInfo> missing = cache_.FileInfoFaster(opts(tree, "/missing-" + std::to_string(i)));
    ASSERT_FALSE(missing.ok());
  }
  ASSERT_TRUE(cache_.FileInfoFaster(opts(tree, "/a.txt")).ok());
  ASSERT_TRUE(cache_.FileInfoFaster(opts(tree, "/a.txt")).ok());
  EXPECT_EQ(cache_.lockedPaths(), 0u);
}

// A tree whose reports wait at a gate once it is armed, so that background refreshes stay
// running while a test looks at them.
class GatedFs final : public fs::FsWrapper {
 public:
  explicit GatedFs(std::shared_ptr<fs::Fs> base) : FsWrapper(std::move(base)) {}

  Result<fs::FileStat> Stat(std::string_view path) override {
    pass();
    return FsWrapper::Stat(path);
  }
  Result<fs::FileStat> Lstat(std::string_view path) override {
    pass();
    return FsWrapper::Lstat(path);
  }

  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  void open() {
    std::lock_guard lock(mu_);
    armed_ = false;
    cv_.notify_all();
  }
  void waitForWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  void pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !armed_; });
    --waiting_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  int waiting_ = 0;
};

size_t threadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Many stale paths at once start their refreshes on the cache's bounded pool, not one thread
// each: with every refresh held at the gate, the process has only the pool's threads more.
TEST_F(FileCacheTest, RefreshesRunOnABoundedPool) {
  constexpr int kPaths = 200;
  auto tree = std::make_shared<GatedFs>(std::make_shared<fs::OsFs>(tree_.root()));
  for (int i = 0; i < kPaths; ++i) {
    ASSERT_TRUE(fs::WriteFile(*tree, "/f" + std::to_string(i), "x").ok());
  }
  const size_t before = threadCount();
  {
    FileCache cache(registry_);
    for (int i = 0; i < kPaths; ++i) {
      ASSERT_TRUE(cache.FileInfoFaster(opts(tree, "/f" + std::to_string(i))).ok());
    }
    tree->arm();
    clock_.advance(std::chrono::seconds(2));
    for (int i = 0; i < kPaths; ++i) {
      ASSERT_TRUE(cache.FileInfoFaster(opts(tree, "/f" + std::to_string(i))).ok());
    }
    tree->waitForWaiters(static_cast<int>(FileCache::kRefreshThreads));
    // A sanitizer's runtime may start a thread of its own meanwhile.
    constexpr size_t kRuntimeThreads = 2;
    EXPECT_LE(threadCount(), before + FileCache::kRefreshThreads + kRuntimeThreads);
    tree->open();
  }
}

// The process-wide cache, as the scenario checks use it: the empty path of an in-memory tree.
TEST(DefaultFileCacheTest, RootOfInMemoryTree) {
  FileOptions o;
  o.Fs = std::make_shared<fs::MemFs>();
  for (int i = 0; i < 3; ++i) {
    Result<FileInfo> root = FileInfoFaster(o);
    ASSERT_TRUE(root.ok()) << root.error().message();
    EXPECT_EQ(root->Name, "");
    EXPECT_TRUE(root->IsDir);
    EXPECT_EQ(json::Encode(*root).value(),
              "{\"items\":[],\"numDirs\":0,\"numFiles\":0,\"sorting\":{\"by\":\"\",\"asc\":false},"
              "\"name\":\"\",\"size\":0,\"modified\":" +
                  json::Encode(root->ModTime).value() + ",\"isDir\":true,\"type\":\"blob\"}");
  }
}

// The root of an in-memory tree (named "") on the first and every later request, from many
// threads at once, with real background refreshes running beside them.
TEST(FileCacheConcurrencyTest, RootOfInMemoryTreeFromManyThreads) {
  // What the refresh threads use outlives the test: they are detached, as in the server.
  auto clock = std::make_shared<FakeClock>();
  auto running = std::make_shared<std::atomic<int>>(0);
  IndexRegistry registry([] { return std::string(); }, [clock] { return clock->now(); });
  FileCache cache(registry, [running](std::function<void()> task) {
    running->fetch_add(1);
    std::thread([running, task = std::move(task)] {
      task();
      running->fetch_sub(1);
    }).detach();
  });
  auto tree = std::make_shared<fs::MemFs>();
  ASSERT_TRUE(fs::WriteFile(*tree, "/a.txt", "1").ok());

  constexpr int kThreads = 8;
  constexpr int kRequests = 200;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRequests; ++i) {
        FileOptions o;
        o.Fs = tree;
        o.Path = (i + t) % 3 == 0 ? "" : (i % 3 == 1 ? "/" : "/a.txt");
        Result<FileInfo> info = cache.FileInfoFaster(o);
        if (!info.ok() || (o.Path != "/a.txt" && (info->Name != "" || !info->Listing))) {
          failures.fetch_add(1);
        }
        if (i % 50 == 0) clock->advance(std::chrono::seconds(2));
        if (t == 0 && i % 20 == 0) (void)fs::WriteFile(*tree, "/b" + std::to_string(i), "x");
      }
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Let the refreshes end before the process's static tables go.
  while (running->load() != 0) std::this_thread::yield();
}

}  // namespace
}  // namespace quenlow::files
