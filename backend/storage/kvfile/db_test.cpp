/*
 * Tests the store from end to end through transactions, buckets and cursors on files in a
 * temporary directory. Typically an Update writes and a later View looks at what was committed, in
 * some tests after closing and reopening the file. The TempDir is declared before the handle and
 * so outlives it. Checks inside functions that return Error use EXPECT, since gtest's ASSERT
 * macros need a void function; the code runs on after a failed one.
 */
#include "backend/storage/kvfile/db.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/test_util.h"

namespace quenlow::kvfile {
namespace {

using testing::MustOpen;
using testing::TempDir;

// Get returns nothing for an absent key, which must not look like an empty value, so it gets a
// marker text. The copy also frees the result from the transaction's memory.
std::string Str(std::optional<std::string_view> v) { return v ? std::string(*v) : "<none>"; }

TEST(DB, PutGetAcrossTransactionsAndReopen) {
  TempDir dir;
  std::string path = dir.File("a.db");
  {
    // The block ends this handle's life before the path is opened again below; while it lived, its
    // exclusive lock would keep the second open waiting.
    auto db = MustOpen(path);
    ASSERT_TRUE(db->Update([](Tx& tx) -> Error {
      auto b = tx.CreateBucket("users");
      if (!b.ok()) return b.error();
      if (Error e = (*b)->Put("alice", "1"); !e.ok()) return e;
      return (*b)->Put("bob", "2");
    }).ok());
    ASSERT_TRUE(db->View([](Tx& tx) -> Error {
      Bucket* b = tx.Bucket("users");
      EXPECT_NE(b, nullptr);
      EXPECT_EQ(Str(b->Get("alice")), "1");
      EXPECT_EQ(Str(b->Get("bob")), "2");
      EXPECT_EQ(Str(b->Get("carol")), "<none>");
      return {};
    }).ok());
  }
  auto db = MustOpen(path);
  ASSERT_TRUE(db->View([](Tx& tx) -> Error {
    EXPECT_EQ(Str(tx.Bucket("users")->Get("bob")), "2");
    EXPECT_EQ(tx.Bucket("missing"), nullptr);
    return {};
  }).ok());
}

TEST(DB, ErrorsOfTheOperations) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"));
  ASSERT_TRUE(db->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    if (!b.ok()) return b.error();
    if (Error e = (*b)->Put("plain", "v"); !e.ok()) return e;
    return (*b)->CreateBucket("nested").error();
  }).ok());
  struct Case {
    const char* name;
    std::function<Error(Bucket&)> op;
    Error want;
  };
  // The key limit is 32768 bytes, so 32769 is the shortest key refused; the longest one accepted
  // is tried further down.
  std::vector<Case> cases = {
      {"empty key", [](Bucket& b) { return b.Put("", "v"); }, ErrKeyRequired},
      {"key too large", [](Bucket& b) { return b.Put(std::string(32769, 'k'), "v"); },
       ErrKeyTooLarge},
      {"put over bucket", [](Bucket& b) { return b.Put("nested", "v"); }, ErrIncompatibleValue},
      {"delete a bucket as value", [](Bucket& b) { return b.Delete("nested"); },
       ErrIncompatibleValue},
      {"bucket over value", [](Bucket& b) { return b.CreateBucket("plain").error(); },
       ErrIncompatibleValue},
      {"bucket exists", [](Bucket& b) { return b.CreateBucket("nested").error(); },
       ErrBucketExists},
      {"if-missing over value",
       [](Bucket& b) { return b.CreateBucketIfNotExists("plain").error(); }, ErrIncompatibleValue},
      {"unnamed bucket", [](Bucket& b) { return b.CreateBucket("").error(); },
       ErrBucketNameRequired},
      {"delete missing bucket", [](Bucket& b) { return b.DeleteBucket("zz"); }, ErrBucketNotFound},
      {"delete value as bucket", [](Bucket& b) { return b.DeleteBucket("plain"); },
       ErrIncompatibleValue},
  };
  for (const Case& c : cases) {
    // Each case gets its own transaction, and its error rolls that back, so no case sees what
    // another did.
    Error got = db->Update([&](Tx& tx) { return c.op(*tx.Bucket("b")); });
    EXPECT_TRUE(got == c.want) << c.name << ": " << got.message();
    EXPECT_EQ(got.message(), c.want.message());
  }
  EXPECT_EQ(ErrKeyRequired.message(), "key required");
  EXPECT_EQ(ErrKeyTooLarge.message(), "key too large");

  // Writes in a read-only transaction, and use after the end.
  auto tx = db->Begin(false);
  ASSERT_TRUE(tx.ok());
  Bucket* b = (*tx)->Bucket("b");
  EXPECT_TRUE(b->Put("k", "v") == ErrTxNotWritable);
  // A refused Commit leaves the transaction open, which the successful Rollback after it shows;
  // the second Rollback finds it ended.
  EXPECT_TRUE((*tx)->Commit() == ErrTxNotWritable);
  EXPECT_TRUE((*tx)->Rollback().ok());
  EXPECT_TRUE((*tx)->Rollback() == ErrTxClosed);
  // The ended transaction object still exists in tx, and b used after the end finds nothing
  // although plain is stored.
  EXPECT_EQ(Str(b->Get("plain")), "<none>");

  // A key of exactly the largest size is accepted.
  EXPECT_TRUE(
      db->Update([](Tx& tx) { return tx.Bucket("b")->Put(std::string(32768, 'k'), "v"); }).ok());

  // Close waits for open transactions; it returns here because tx was rolled back above, though
  // the object still exists.
  ASSERT_TRUE(db->Close().ok());
  EXPECT_TRUE(db->Begin(false).error() == ErrDatabaseNotOpen);
  EXPECT_TRUE(db->Close() == ErrDatabaseNotOpen);
}

TEST(DB, ReadOnlyOpenRefusesWrites) {
  TempDir dir;
  std::string path = dir.File("a.db");
  // A read-only open does not create the file, so a writable handle makes it first and must be
  // gone before the next open: its exclusive lock shuts out shared ones.
  MustOpen(path).reset();
  auto db = MustOpen(path, {.read_only = true});
  EXPECT_TRUE(db->Begin(true).error() == ErrDatabaseReadOnly);
  EXPECT_EQ(db->Begin(true).error().message(), "database is in read-only mode");
  // Shared locks: two read-only handles at once.
  auto db2 = MustOpen(path, {.read_only = true});
  EXPECT_NE(db2, nullptr);
}

TEST(DB, RollbackDiscardsChanges) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"));
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.CreateBucket("b").error(); }).ok());
  Error fail = Error::New("stop");
  // Both changes are made before the failure, so the rollback has a new key and a new bucket to
  // discard.
  EXPECT_TRUE(db->Update([&](Tx& tx) -> Error {
    (void)tx.Bucket("b")->Put("k", "v");
    (void)tx.CreateBucket("c");
    return fail;
  }) == fail);
  auto tx = db->Begin(true);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)->Bucket("b")->Put("k2", "v").ok());
  tx->reset();  // destroyed unfinished: rolled back
  ASSERT_TRUE(db->View([](Tx& tx) -> Error {
    EXPECT_EQ(Str(tx.Bucket("b")->Get("k")), "<none>");
    EXPECT_EQ(Str(tx.Bucket("b")->Get("k2")), "<none>");
    EXPECT_EQ(tx.Bucket("c"), nullptr);
    EXPECT_TRUE(Check(tx).empty());
    return {};
  }).ok());
}

// Caches of decoded values trust an unchanged Generation to mean an unchanged file: it must move
// with every commit (however it was made) and at Close, and with nothing else.
TEST(DB, GenerationMovesWithEveryCommitAndNothingElse) {
  TempDir dir;
  const std::string path = dir.File("a.db");
  auto db = MustOpen(path);
  const uint64_t start = db->Generation();
  // The inner lambda keeps a string_view, so the key has to outlive it; the literals passed here
  // do.
  auto put = [](std::string_view key) {
    return [key](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b.ok()) return b.error();
      return (*b)->Put(key, "v");
    };
  };
  ASSERT_TRUE(db->Update(put("k1")).ok());
  const uint64_t after_update = db->Generation();
  EXPECT_NE(after_update, start);

  ASSERT_TRUE(db->View([](Tx&) -> Error { return {}; }).ok());
  // A read, a failed Update and an explicit rollback follow one another, and a single comparison
  // after them covers the three.
  EXPECT_TRUE(db->Update([](Tx&) { return Error::New("stop"); }).message() == "stop");
  {
    auto tx = db->Begin(true);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->CreateBucketIfNotExists("c").ok());
    ASSERT_TRUE((*tx)->Rollback().ok());
  }
  EXPECT_EQ(db->Generation(), after_update) << "reads and rollbacks change nothing";

  auto tx = db->Begin(true);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(put("k2")(**tx).ok());
  EXPECT_EQ(db->Generation(), after_update) << "not before the commit";
  ASSERT_TRUE((*tx)->Commit().ok());
  const uint64_t after_commit = db->Generation();
  EXPECT_NE(after_commit, after_update);

  // No other handle can commit meanwhile: a second one, writable or not, cannot even open (the
  // file lock holds off other processes the same way; see Damage.SecondProcessTimesOutOnAHeldFile).
  EXPECT_TRUE(DB::Open(path, 0600, {.lock_timeout = std::chrono::milliseconds(100)}).error() ==
              ErrTimeout);
  EXPECT_TRUE(DB::Open(path, 0600, {.lock_timeout = std::chrono::milliseconds(100),
                                    .read_only = true})
                  .error() == ErrTimeout);

  ASSERT_TRUE(db->Close().ok());
  // Generation reads an atomic member alone, so it may be called on a closed handle.
  EXPECT_NE(db->Generation(), after_commit) << "a closed file reads nothing any more";
}

TEST(DB, CursorWalksBothWaysAndSeeks) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"));
  // Enough keys for several leaves and a branch level.
  std::vector<std::string> keys;
  // Even numbers leave gaps: 300 keys from key00000 to key00598, with the odd names free for the
  // nested bucket and the seeks.
  for (int i = 0; i < 600; i += 2) keys.push_back(fmt::format("key{:05d}", i));
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    if (!b.ok()) return b.error();
    for (const auto& k : keys) {
      if (Error e = (*b)->Put(k, std::string(40, 'v')); !e.ok()) return e;
    }
    return (*b)->CreateBucket("key00003").error();
  }).ok());
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    Cursor c = tx.Bucket("b")->Cursor();
    std::vector<std::string> fwd, back;
    for (auto it = c.First(); it; it = c.Next()) fwd.emplace_back(it->key);
    for (auto it = c.Last(); it; it = c.Prev()) back.emplace_back(it->key);
    std::vector<std::string> want = keys;
    // A bucket's name sorts among the keys: index 2 is the place after key00000 and key00002.
    want.insert(want.begin() + 2, "key00003");
    EXPECT_EQ(fwd, want);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);

    auto it = c.Seek("key00003");
    EXPECT_TRUE(it && it->is_bucket && it->value.empty());
    // A missing key lands on the next larger one: key00101 gives key00102, and Prev from there
    // gives key00100.
    it = c.Seek("key00101");
    EXPECT_EQ(std::string(it->key), "key00102");
    it = c.Prev();
    EXPECT_EQ(std::string(it->key), "key00100");
    // Past the last key Seek yields nothing but still leaves a position, from which Prev steps
    // back to key00598.
    EXPECT_FALSE(c.Seek("zzz"));
    it = c.Prev();
    EXPECT_EQ(std::string(it->key), keys.back());
    it = c.Seek("");
    EXPECT_EQ(std::string(it->key), keys.front());
    return {};
  }).ok());
}

TEST(DB, CursorDeleteWhileWalking) {
  TempDir dir;
  auto db = MustOpen(dir.File("a.db"));
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    // Padding to four digits makes byte order the same as number order.
    for (int i = 0; i < 500; ++i) (void)(*b)->Put(fmt::format("{:04d}", i), "x");
    return {};
  }).ok());
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    Cursor c = tx.Bucket("b")->Cursor();
    int seen = 0;
    for (auto it = c.First(); it; it = c.Next()) {
      ++seen;
      if (std::stoi(std::string(it->key)) % 3 != 0) {
        // After a deletion Next must neither skip the following key nor repeat one; the count of
        // 500 below would show either.
        if (Error e = c.Delete(); !e.ok()) return e;
      }
    }
    EXPECT_EQ(seen, 500);
    return {};
  }).ok());
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    int n = 0;
    EXPECT_TRUE(tx.Bucket("b")->ForEach([&](std::string_view k, std::string_view, bool) {
      EXPECT_EQ(std::stoi(std::string(k)) % 3, 0);
      ++n;
      return Error();
    }).ok());
    // Of 0 to 499 the multiples of 3 stay, 0 to 498, which makes 498 / 3 + 1 = 167.
    EXPECT_EQ(n, 167);
    EXPECT_TRUE(Check(tx).empty());
    return {};
  }).ok());
}

TEST(DB, NestedBucketsDeleteAndSequence) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path);
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto a = tx.CreateBucket("a");
    auto b = (*a)->CreateBucket("b");
    auto c = (*b)->CreateBucket("c");
    // The values alone make 15000 bytes, more than a 4096-byte page holds, so deleting b later
    // also has pages of c to give back.
    for (int i = 0; i < 300; ++i) (void)(*c)->Put(fmt::format("{:04d}", i), std::string(50, 'c'));
    auto s = (*b)->NextSequence();
    EXPECT_EQ(*s, 1u);
    return (*a)->Put("v", "1");
  }).ok());
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket("a")->GetBucket("b");
    EXPECT_EQ(b->Sequence(), 1u);
    EXPECT_EQ(Str(b->GetBucket("c")->Get("0299")), std::string(50, 'c'));
    EXPECT_EQ(Str(tx.Bucket("a")->Get("b")), "<none>");
    return {};
  }).ok());
  ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("a")->DeleteBucket("b"); }).ok());
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    EXPECT_EQ(tx.Bucket("a")->GetBucket("b"), nullptr);
    EXPECT_EQ(Str(tx.Bucket("a")->Get("v")), "1");
    auto problems = Check(tx);
    // gtest evaluates the streamed part just on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    Stats st = CollectStats(tx);
    // Deleting b took c with it; a is left and counted, while the root that holds it is not.
    EXPECT_EQ(st.buckets, 1u);
    return {};
  }).ok());
  ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.DeleteBucket("a"); }).ok());
  // Closed first: in the assignment below MustOpen runs before the old handle would be dropped,
  // and would wait on its lock.
  db.reset();
  db = MustOpen(path);
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    EXPECT_EQ(tx.Bucket("a"), nullptr);
    auto problems = Check(tx);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return {};
  }).ok());
}

TEST(DB, LargeValuesUseOverflowPages) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path);
  std::string big(5 * 4096 + 17, 'x');
  // The letters repeat every 26 bytes, and 4096 % 26 is 14, so a 4096-byte page lost from the
  // middle shifts the text and shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    if (Error e = (*b)->Put("big", big); !e.ok()) return e;
    return (*b)->Put("small", "s");
  }).ok());
  db.reset();
  db = MustOpen(path);
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    EXPECT_EQ(Str(tx.Bucket("b")->Get("big")), big);
    // With 4096-byte pages the first holds fewer than 4096 of the 20497 bytes; the remaining 16402
    // or more do not fit in 4 pages.
    EXPECT_GE(CollectStats(tx).overflow_pages, 5u);
    EXPECT_TRUE(Check(tx).empty());
    return {};
  }).ok());
}

// Point reads answer alike whether they read the committed pages (a bucket nothing in the
// transaction has changed) or a transaction's changes: present keys, keys before, between and
// after them, nested buckets' names, in inline and paged buckets several levels deep.
TEST(DB, PointReadsOfPagesAndOfChangesAgree) {
  TempDir dir;
  // Small pages give the tree more levels for the same keys; no_sync skips the flushes, since
  // nothing here depends on durability.
  auto db = MustOpen(dir.File("a.db"), {.page_size = 1024, .no_sync = true});
  std::map<std::string, std::string> want;
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto deep = tx.CreateBucket("deep");
    if (!deep.ok()) return deep.error();
    for (int i = 0; i < 3000; i += 2) {
      std::string k = fmt::format("k{:05d}", i), v = fmt::format("value {}", i);
      if (Error e = (*deep)->Put(k, v); !e.ok()) return e;
      want[k] = v;
    }
    // An odd number, so the bucket's name meets no stored value. It is not entered in want,
    // because Get must report a bucket's name as absent.
    if (Error e = (*deep)->CreateBucket("k00777").error(); !e.ok()) return e;
    auto small = tx.CreateBucket("small");
    if (!small.ok()) return small.error();
    return (*small)->Put("k00002", "inline");
  }).ok());
  std::vector<std::string> probes = {"", "a", "k", "k00000", "k00001", "k00777", "k02998",
                                     "k02999", "k03000", "z"};
  // Steps of 37 alternate between even numbers, which are stored, and odd ones, which are not: 0,
  // 37, 74, 111.
  for (int i = 0; i < 3000; i += 37) probes.push_back(fmt::format("k{:05d}", i));
  auto expected = [&](const std::string& bucket, const std::string& k) -> std::string {
    if (bucket == "small") return k == "k00002" ? "inline" : "<none>";
    auto it = want.find(k);
    return it == want.end() ? "<none>" : it->second;
  };
  // This lambda returns void, so ASSERT_NE is allowed; a failure leaves the lambda, not the test.
  auto check_all = [&](Tx& tx, const char* how) {
    for (const char* name : {"deep", "small"}) {
      Bucket* b = tx.Bucket(name);
      ASSERT_NE(b, nullptr);
      for (const std::string& k : probes) {
        EXPECT_EQ(Str(b->Get(k)), expected(name, k)) << how << " " << name << " " << k;
      }
    }
    // err() holds a fault met while reading, which Get's optional result has no room to report.
    EXPECT_TRUE(tx.err().ok()) << how;
  };
  ASSERT_TRUE(db->View([&](Tx& tx) -> Error {
    check_all(tx, "read transaction");
    return {};
  }).ok());
  // A write transaction reads the pages until a bucket changes, then its own nodes.
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    check_all(tx, "write transaction, unchanged");
    // The values written equal the stored ones, so expected() still holds while both buckets now
    // count as changed.
    if (Error e = tx.Bucket("deep")->Put("k00000", "value 0"); !e.ok()) return e;
    if (Error e = tx.Bucket("small")->Put("k00002", "inline"); !e.ok()) return e;
    check_all(tx, "write transaction, changed");
    return {};
  }).ok());
}

}  // namespace
}  // namespace quenlow::kvfile
