// Long random sequences of changes checked against an in-memory model after every commit and
// after reopening. Sizes range from one byte to several pages so that splits, merges, overflow
// pages, inline buckets turning into paged ones (and back) and freelist reuse all happen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/test_util.h"

namespace quenlow::kvfile {
namespace {

using testing::MustOpen;
using testing::TempDir;

// Values and nested buckets sit in separate maps, but the store keeps both in one key space, so a
// name may be in only one of the two; Step keeps to that. Copying an MBucket copies the whole
// subtree, which RunModel uses to discard a rolled-back transaction.
struct MBucket {
  std::map<std::string, std::string> values;
  std::map<std::string, MBucket> buckets;
};

// Source of all random choices; the expected contents live in MBucket. Every draw advances the
// same generator, so adding, removing or reordering a draw changes the rest of the run for that
// seed.
class Model {
 public:
  explicit Model(uint32_t seed) : rng_(seed) {}

  std::mt19937& rng() { return rng_; }
  // The distribution includes both ends, hence n - 1; n must be at least 1, since 0 would wrap
  // around.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool Chance(int percent) { return int(Pick(100)) < percent; }

  std::string Key() {
    // A small key space, so that puts overwrite and deletes hit.
    size_t r = Pick(100);
    std::string k = fmt::format("k{:04d}", Pick(900));
    // The suffix follows the short key, so a large key sorts directly among its short neighbours:
    // k0001, k0001KKK, k0002.
    if (r < 5) k += std::string(300 + Pick(3000), 'K');  // large keys fill branch pages
    return k;
  }
  std::string Value() {
    // 60% of values have 1 to 40 bytes, 30% have 100 to 499, 7% have 1000 to 3999 and 3% have 4096
    // to 16383. None is empty.
    size_t r = Pick(100), n;
    if (r < 60) {
      n = 1 + Pick(40);
    } else if (r < 90) {
      n = 100 + Pick(400);
    } else if (r < 97) {
      n = 1000 + Pick(3000);
    } else {
      n = 4096 + Pick(3 * 4096);
    }
    std::string v(n, '\0');
    for (auto& c : v) c = char('a' + Pick(26));
    return v;
  }

 private:
  std::mt19937 rng_;
};

// Paths of every bucket in the model (top level included), for picking one.
void Paths(const MBucket& b, std::vector<std::string>& prefix,
           std::vector<std::vector<std::string>>* out) {
  // A parent is listed before its children. prefix is shared by the whole recursion, so each push
  // needs its matching pop; out receives copies.
  for (const auto& [name, child] : b.buckets) {
    prefix.push_back(name);
    out->push_back(prefix);
    Paths(child, prefix, out);
    prefix.pop_back();
  }
}

MBucket* Resolve(MBucket& root, const std::vector<std::string>& path) {
  MBucket* b = &root;
  for (const auto& p : path) b = &b->buckets.at(p);
  return b;
}

// Needs at least one name in path. Stops with nullptr at the first level the store does not have,
// which Step reports as a fault.
Bucket* Resolve(Tx& tx, const std::vector<std::string>& path) {
  Bucket* b = tx.Bucket(path[0]);
  for (size_t i = 1; b && i < path.size(); ++i) b = b->GetBucket(path[i]);
  return b;
}

// Compares a bucket with the model, walking forwards (and backwards when asked).
void Compare(Bucket* b, const MBucket& m, const std::string& where, bool backwards) {
  // A failed ASSERT leaves only this call, not its callers; RunModel looks for fatal failures
  // after each comparison.
  ASSERT_NE(b, nullptr) << where;
  std::map<std::string, std::string> values;
  std::vector<std::string> buckets;
  // Collected apart from the maps, which sort whatever is put into them and would hide entries
  // that the cursor returned out of order.
  std::vector<std::string> order;
  Cursor c = b->Cursor();
  for (auto it = c.First(); it; it = c.Next()) {
    order.emplace_back(it->key);
    if (it->is_bucket) {
      buckets.emplace_back(it->key);
    } else {
      values.emplace(it->key, it->value);
    }
  }
  ASSERT_TRUE(std::is_sorted(order.begin(), order.end())) << where;
  ASSERT_EQ(values.size(), m.values.size()) << where;
  ASSERT_TRUE(values == m.values) << where;
  // Counts are enough here: the recursion below looks up each model name in the store, and a
  // missing one arrives as nullptr and fails there.
  ASSERT_EQ(buckets.size(), m.buckets.size()) << where;
  if (backwards) {
    std::vector<std::string> rev;
    for (auto it = c.Last(); it; it = c.Prev()) rev.emplace_back(it->key);
    std::reverse(rev.begin(), rev.end());
    ASSERT_EQ(rev, order) << where;
  }
  for (const auto& [name, child] : m.buckets) {
    Compare(b->GetBucket(name), child, where + "/" + name, backwards);
  }
}

// The largest figures seen over a run, to show that the run reached the cases it is meant for.
struct Seen {
  uint64_t depth = 0, inline_buckets = 0, paged_buckets = 0, overflow = 0, free = 0;
  void Add(const Stats& s) {
    depth = std::max(depth, s.depth);
    inline_buckets = std::max(inline_buckets, s.inline_buckets);
    // buckets includes the inline ones, so the difference is the number with pages of their own.
    paged_buckets = std::max(paged_buckets, s.buckets - s.inline_buckets);
    overflow = std::max(overflow, s.overflow_pages);
    free = std::max(free, s.free_pages);
  }
};

void CompareAll(DB& db, const MBucket& model, bool backwards, Seen* seen = nullptr) {
  Error e = db.View([&](Tx& tx) -> Error {
    if (seen) seen->Add(CollectStats(tx));
    std::vector<std::string> top;
    EXPECT_TRUE(tx.ForEach([&](std::string_view name, Bucket&) {
      top.emplace_back(name);
      return Error();
    }).ok());
    EXPECT_EQ(top.size(), model.buckets.size());
    for (const auto& [name, child] : model.buckets) {
      Compare(tx.Bucket(name), child, name, backwards);
    }
    // Matching contents do not prove a sound file, so the structure is checked as well.
    auto problems = Check(tx);
    // The streamed message is evaluated only on failure, so problems[0] is not read from an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems[0];
    return {};
  });
  ASSERT_TRUE(e.ok()) << e.message();
}

// One random change, applied to the store and the model alike.
Error Step(Tx& tx, MBucket& model, Model& r) {
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> prefix;
  Paths(model, prefix, &paths);
  // One draw selects the operation: below 3 toggles a top-level bucket, below 60 puts, below 88
  // deletes, below 94 creates a nested bucket, below 97 deletes one, and the rest clear a run by
  // cursor.
  size_t op = r.Pick(100);
  // Without any bucket there is nothing to put into, so the first step on an empty model creates
  // one whatever was drawn.
  if (paths.empty() || op < 3) {
    std::string name = fmt::format("top{}", r.Pick(4));
    if (model.buckets.count(name)) {
      if (Error e = tx.DeleteBucket(name); !e.ok()) return e;
      model.buckets.erase(name);
    } else {
      if (auto b = tx.CreateBucket(name); !b.ok()) return b.error();
      model.buckets[name];
    }
    return {};
  }
  const auto& path = paths[r.Pick(paths.size())];
  MBucket* m = Resolve(model, path);
  Bucket* b = Resolve(tx, path);
  if (b == nullptr) return Error::New("bucket vanished: " + path.back());
  std::string key = r.Key();
  // Looked up before the store is touched, because these predict which error the call must return.
  bool is_bucket = m->buckets.count(key) != 0;
  bool is_value = m->values.count(key) != 0;
  if (op < 60) {
    Error e = b->Put(key, r.Value());
    // Being refused with the right error is the expected outcome: the step succeeds and the model
    // stays unchanged.
    if (is_bucket) return e == ErrIncompatibleValue ? Error() : Error::New("put over bucket");
    if (!e.ok()) return e;
    m->values[key] = std::string(*b->Get(key));
  } else if (op < 88) {
    Error e = b->Delete(key);
    if (is_bucket) return e == ErrIncompatibleValue ? Error() : Error::New("delete of bucket");
    // Deleting an absent key must succeed too; the erase from the model then does nothing.
    if (!e.ok()) return e;
    m->values.erase(key);
  } else if (op < 94) {
    // Limits nesting to four buckets, top level included.
    if (path.size() >= 4) return {};
    auto nb = b->CreateBucket(key);
    if (is_value) return nb.error() == ErrIncompatibleValue ? Error() : Error::New("over value");
    if (is_bucket) return nb.error() == ErrBucketExists ? Error() : Error::New("exists");
    if (!nb.ok()) return nb.error();
    m->buckets[key];
  } else if (op < 97) {
    if (m->buckets.empty()) return {};
    auto it = m->buckets.begin();
    std::advance(it, long(r.Pick(m->buckets.size())));
    if (Error e = b->DeleteBucket(it->first); !e.ok()) return e;
    m->buckets.erase(it);
  } else {
    // Clear a run of plain values with a cursor.
    Cursor c = b->Cursor();
    size_t n = 1 + r.Pick(60);
    // Skipped buckets also count towards n, so the run covers at most n entries, not n deletions.
    for (auto it = c.Seek(key); it && n > 0; --n) {
      if (it->is_bucket) {
        it = c.Next();
        continue;
      }
      // The model goes first so that it->key is read while the cursor's entry is still in place.
      m->values.erase(std::string(it->key));
      if (Error e = c.Delete(); !e.ok()) return e;
      it = c.Next();
    }
  }
  return {};
}

void RunModel(uint32_t seed, int transactions, uint32_t page_size) {
  TempDir dir;
  std::string path = dir.File("model.db");
  Options opts{.page_size = page_size, .no_sync = true};
  auto db = MustOpen(path, opts);
  ASSERT_NE(db, nullptr);
  Model r(seed);
  MBucket model;
  Seen seen;
  for (int t = 0; t < transactions; ++t) {
    // The steps change a copy, which replaces the model only after a successful commit.
    MBucket work = model;
    bool rollback = r.Chance(15);
    int steps = r.Chance(10) ? 300 + int(r.Pick(700)) : 1 + int(r.Pick(40));
    Error e = db->Update([&](Tx& tx) -> Error {
      for (int s = 0; s < steps; ++s) {
        if (Error e = Step(tx, work, r); !e.ok()) return e;
      }
      if (r.Chance(10)) {
        // The transaction reads its own writes.
        for (const auto& [name, child] : work.buckets) Compare(tx.Bucket(name), child, name, false);
      }
      // Returning an error makes Update abandon the changes. The steps have all run by then, so
      // the rollback has real work to undo.
      return rollback ? Error::New("rolled back") : Error();
    });
    if (rollback) {
      // A step that failed for another reason would show up here as a different message.
      ASSERT_EQ(e.message(), "rolled back");
    } else {
      ASSERT_TRUE(e.ok()) << "transaction " << t << ": " << e.message();
      model = std::move(work);
    }
    CompareAll(*db, model, t % 10 == 0, &seen);
    if (::testing::Test::HasFatalFailure()) return;
    if (r.Chance(5)) {
      // Drops the handle and its in-memory state first, so the comparison rests on what the file
      // holds.
      db.reset();
      db = MustOpen(path, opts);
      CompareAll(*db, model, true);
    }
  }
  // Fails when a change to the sizes or operation weights keeps the run from reaching the cases it
  // is meant to cover.
  EXPECT_GE(seen.depth, 4u);
  EXPECT_GT(seen.inline_buckets, 0u);
  EXPECT_GT(seen.paged_buckets, 3u);
  EXPECT_GT(seen.overflow, 0u);
  EXPECT_GT(seen.free, 10u);
}

TEST(Model, RandomChanges4096) { RunModel(1, 250, 4096); }
// With 1024-byte pages the same size ranges give many more overflow pages and deeper trees.
TEST(Model, RandomChanges1024) { RunModel(7, 150, 1024); }

// Many entries in one bucket: multi-level trees, then deleting nearly everything merges them
// back down to a single leaf, and the file stays sound throughout.
TEST(Model, GrowThenShrink) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"), {.no_sync = true});
  MBucket model;
  std::mt19937 rng(3);
  std::vector<std::string> keys;
  // Random order spreads the inserts, and later the deletes, over the whole tree instead of its
  // right edge.
  for (int i = 0; i < 20000; ++i) keys.push_back(fmt::format("{:08x}", rng()));
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    for (const auto& k : keys) {
      if (Error e = (*b)->Put(k, k + k); !e.ok()) return e;
      model.buckets["b"].values[k] = k + k;
    }
    return {};
  }).ok());
  CompareAll(*db, model, true);
  uint64_t depth = 0;
  ASSERT_TRUE(db->View([&](Tx& tx) {
    depth = CollectStats(tx).depth;
    return Error();
  }).ok());
  EXPECT_GE(depth, 3u);
  for (size_t start = 0; start < keys.size(); start += 4000) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
      Bucket* b = tx.Bucket("b");
      // The bound spares the last three keys: the final batch runs from 16000 to 19996.
      for (size_t i = start; i < std::min(keys.size() - 3, start + 4000); ++i) {
        if (Error e = b->Delete(keys[i]); !e.ok()) return e;
        model.buckets["b"].values.erase(keys[i]);
      }
      return {};
    }).ok());
    CompareAll(*db, model, false);
  }
  ASSERT_TRUE(db->View([&](Tx& tx) {
    Stats st = CollectStats(tx);
    EXPECT_EQ(st.keys, 3u);
    EXPECT_EQ(st.leaf_pages, 1u);  // b went back inline into the root bucket's leaf
    EXPECT_EQ(st.inline_buckets, 1u);
    EXPECT_EQ(st.branch_pages, 0u);
    // Pages of the former tree stay in the file as free pages.
    EXPECT_GT(st.free_pages, 100u);
    return Error();
  }).ok());
}

}  // namespace
}  // namespace quenlow::kvfile
