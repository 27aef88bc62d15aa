// Readers running while a writer commits see consistent snapshots, and a long-lived reader's
// pages are not reused under it. Meant to run under ThreadSanitizer too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/test_util.h"

namespace quenlow::kvfile {
namespace {

using testing::MustOpen;
using testing::TempDir;

constexpr int kCommits = 150;

// Commit n leaves keys 0..n-1 with values derived from n, and "n" holding n.
Error WriteGeneration(Tx& tx, int n) {
  auto b = tx.CreateBucketIfNotExists("b");
  if (!b.ok()) return b.error();
  for (int i = 0; i < n; ++i) {
    // Large enough that the file grows (and is remapped) while readers hold older mappings.
    if (Error e =
            (*b)->Put(fmt::format("{:05d}", i), fmt::format("{}:{}", n, std::string(200, 'v')));
        !e.ok())
      return e;
  }
  return (*b)->Put("n", std::to_string(n));
}

// Checks that the snapshot is one generation throughout; returns it.
int CheckSnapshot(Tx& tx) {
  Bucket* b = tx.Bucket("b");
  if (b == nullptr) return 0;
  auto nv = b->Get("n");
  EXPECT_TRUE(nv.has_value());
  int n = std::stoi(std::string(*nv));
  int count = 0;
  std::string prefix = std::to_string(n) + ":";
  EXPECT_TRUE(b->ForEach([&](std::string_view k, std::string_view v, bool) {
    if (k == "n") return Error();
    ++count;
    EXPECT_EQ(v.substr(0, prefix.size()), prefix) << k;
    return Error();
  }).ok());
  EXPECT_EQ(count, n);
  return n;
}

TEST(Concurrency, ReadersSeeConsistentSnapshots) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"), {.no_sync = true});
  ASSERT_TRUE(db->Update([](Tx& tx) { return WriteGeneration(tx, 1); }).ok());

  // A reader that stays open across every commit.
  auto held = db->Begin(false);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(CheckSnapshot(**held), 1);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        Error e = db->View([&](Tx& tx) {
          int n = CheckSnapshot(tx);
          EXPECT_GE(n, last);  // snapshots never go back in time
          last = n;
          return Error();
        });
        EXPECT_TRUE(e.ok()) << e.message();
        reads.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (int n = 2; n <= kCommits; ++n) {
      Error e = db->Update([&](Tx& tx) { return WriteGeneration(tx, n); });
      EXPECT_TRUE(e.ok()) << e.message();
    }
    done.store(true);
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);

  EXPECT_EQ(CheckSnapshot(**held), 1);
  ASSERT_TRUE((*held)->Rollback().ok());
  ASSERT_TRUE(db->View([](Tx& tx) {
    EXPECT_EQ(CheckSnapshot(tx), kCommits);
    return Error();
  }).ok());
}

TEST(Concurrency, WritersTakeTurns) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"), {.no_sync = true});
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        Error e = db->Update([&](Tx& tx) -> Error {
          auto b = tx.CreateBucketIfNotExists("counter");
          if (!b.ok()) return b.error();
          auto v = (*b)->Get("n");
          int n = v ? std::stoi(std::string(*v)) : 0;
          if (Error e = (*b)->Put(fmt::format("w{}-{}", w, i), "x"); !e.ok()) return e;
          return (*b)->Put("n", std::to_string(n + 1));
        });
        EXPECT_TRUE(e.ok()) << e.message();
      }
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_TRUE(db->View([](Tx& tx) {
    EXPECT_EQ(std::string(*tx.Bucket("counter")->Get("n")), "100");
    return Error();
  }).ok());
}

}  // namespace
}  // namespace quenlow::kvfile
