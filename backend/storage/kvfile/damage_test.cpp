// Damaged, truncated, foreign and held files: opening falls back where the format allows it and
// otherwise fails with an error; nothing crashes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/raw_reader.h"
#include "backend/storage/kvfile/test_util.h"

namespace quenlow::kvfile {
namespace {

using testing::MustOpen;
using testing::RawFile;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Little-endian: 0x0102 is stored as 02 01 and six zero bytes.
void Put64(std::string& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// Rewrites the checksum of the meta on page `slot` so that it validates again.
void Reseal(std::string& b, uint32_t ps, uint64_t slot) {
  // The meta follows a 16-byte page header, so slot 1 of a file with 4096-byte pages starts at
  // 4112.
  size_t o = slot * ps + 16;
  // The 64-bit FNV-1a hash over the first 56 bytes of the meta. The result goes into the 8 bytes
  // after them, outside the hashed range.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < 56; ++i) {
    h ^= uint8_t(b[o + i]);
    h *= 0x100000001b3ull;
  }
  Put64(b, o + 56, h);
}

// One call is one transaction. The tests count calls to know which of the two meta pages is the
// newest.
Error PutKey(DB& db, const std::string& k, const std::string& v) {
  return db.Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b.ok()) return b.error();
    return (*b)->Put(k, v);
  });
}

std::optional<std::string> GetKey(DB& db, const std::string& k) {
  std::optional<std::string> out;
  EXPECT_TRUE(db.View([&](Tx& tx) -> Error {
    if (Bucket* b = tx.Bucket("b")) {
      // Copied into a string because the view is valid only while the transaction is open.
      if (auto v = b->Get(k)) out = std::string(*v);
    }
    return {};
  }).ok());
  return out;
}

TEST(Damage, DamagedNewerMetaFallsBackToTheOlderOne) {
  for (int extra : {0, 1}) {  // the newest meta on page 1, then on page 0
    TempDir dir;
    std::string path = dir.File("a.db");
    auto db = MustOpen(path, {.page_size = 4096});
    ASSERT_TRUE(PutKey(*db, "a", "1").ok());  // transaction 2
    ASSERT_TRUE(PutKey(*db, "b", "2").ok());  // transaction 3
    if (extra) {
      ASSERT_TRUE(PutKey(*db, "c", "3").ok());
    }
    db.reset();
    // Transaction 3 wrote page 1; with the extra put, transaction 4 wrote page 0. Both directions
    // of the fallback are thus covered.
    const uint64_t newest = 3 + uint64_t(extra);
    std::string bytes = ReadFile(path);
    // Skips the page header and the 56 hashed bytes: offset 4168 for transaction 3 and 72 for
    // transaction 4. The fields stay intact, so the checksum alone has to reject the meta.
    bytes[(newest % 2) * 4096 + 16 + 56] ^= 0x01;  // a checksum byte
    WriteFile(path, bytes);

    db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(GetKey(*db, "a"), "1");
    EXPECT_EQ(GetKey(*db, extra ? "b" : "a"), extra ? "2" : "1");
    // The key of the newest transaction must be gone, since its meta was the one damaged, while
    // the keys before it remain.
    EXPECT_EQ(GetKey(*db, extra ? "c" : "b"), std::nullopt);
    // Writing goes on from the older state, and the file stays sound.
    ASSERT_TRUE(PutKey(*db, "d", "4").ok());
    EXPECT_TRUE(db->View([](Tx& tx) {
      auto problems = Check(tx);
      // The message operand is evaluated only when the check fails, so front is not called on an
      // empty list.
      EXPECT_TRUE(problems.empty()) << problems.front();
      return Error();
    }).ok());
  }
}

TEST(Damage, DamagedFirstPageOpensWithTheRecordedPageSize) {
  for (uint32_t ps : {4096u, 8192u}) {
    TempDir dir;
    std::string path = dir.File("a.db");
    auto db = MustOpen(path, {.page_size = ps});
    ASSERT_TRUE(PutKey(*db, "a", "1").ok());  // meta on page 0
    ASSERT_TRUE(PutKey(*db, "b", "2").ok());  // meta on page 1
    db.reset();
    std::string bytes = ReadFile(path);
    // Wipes the meta on page 0 for both page sizes. The open below passes no page size, so it has
    // to come from the meta on page 1, whose offset itself depends on that size.
    for (size_t i = 0; i < 4096; ++i) bytes[i] = char(0xA5);
    WriteFile(path, bytes);

    db = MustOpen(path);
    ASSERT_NE(db, nullptr) << ps;
    EXPECT_EQ(db->page_size(), ps);
    EXPECT_EQ(GetKey(*db, "b"), "2");
    // The next commit (transaction 4) lands on page 0 again and repairs it.
    ASSERT_TRUE(PutKey(*db, "c", "3").ok());
    db.reset();
    RawFile f(ReadFile(path), ps);
    EXPECT_TRUE(f.MetaAt(0).checksum_ok);
    // Transaction 4 is even and so belongs to page 0.
    EXPECT_EQ(f.MetaAt(0).txid, 4u);
  }
}

TEST(Damage, SecondProcessTimesOutOnAHeldFile) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto start = std::chrono::steady_clock::now();
    auto other = DB::Open(path, 0600, {.lock_timeout = std::chrono::seconds(1)});
    auto waited = std::chrono::steady_clock::now() - start;
    // Expectations that fail in the child would not reach the parent's test result, so the outcome
    // travels as the exit status. The bound of 950 ms leaves 50 ms of slack under the one-second
    // timeout.
    bool ok = !other.ok() && other.error() == ErrTimeout && other.error().message() == "timeout" &&
              waited >= std::chrono::milliseconds(950);
    // _exit runs no destructors, so the child does not tear down its copies of the parent's
    // database and directory objects.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Once closed, the file opens again.
  db.reset();
  EXPECT_NE(MustOpen(path, {.lock_timeout = std::chrono::seconds(1)}), nullptr);
}

// Builds a file with nested buckets, branch pages, overflow and a freelist.
std::string BuildSample(const std::string& path, uint32_t ps) {
  // A file left from an earlier build would be opened and extended, and CreateBucket needs a fresh
  // one.
  std::filesystem::remove(path);
  auto db = MustOpen(path, {.page_size = ps, .no_sync = true});
  EXPECT_TRUE(db->Update([ps](Tx& tx) -> Error {
    auto a = tx.CreateBucket("a");
    if (!a.ok()) return a.error();
    // Keys and values alone take 200 * 34 = 6800 bytes, more than a page at either size used here,
    // so the bucket's root becomes a branch.
    for (int i = 0; i < 200; ++i) {
      if (Error e = (*a)->Put(fmt::format("k{:03d}", i), std::string(30, 'a')); !e.ok()) return e;
    }
    // With one tiny entry this bucket is stored inline in its parent's leaf.
    auto n = (*a)->CreateBucket("nested");
    if (!n.ok()) return n.error();
    if (Error e = (*n)->Put("x", "y"); !e.ok()) return e;
    auto c = tx.CreateBucket("c");
    if (!c.ok()) return c.error();
    // The value fills three pages before any header is counted, so its leaf needs overflow pages.
    return (*c)->Put("big", std::string(3 * ps, 'c'));
  }).ok());
  // A second transaction replaces pages written by the first, which gives the freelist something
  // to hold.
  EXPECT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("a")->Delete("k007"); }).ok());
  db.reset();
  return ReadFile(path);
}

// Opens the file and reads everything in it, then tries a write; errors are fine, crashes not.
void Exercise(const std::string& path, bool write) {
  auto db = DB::Open(path, 0600, {.lock_timeout = std::chrono::seconds(1), .no_sync = true});
  if (!db.ok()) {
    EXPECT_FALSE(db.error().message().empty());
    return;
  }
  std::function<void(Bucket*, int)> walk = [&](Bucket* b, int depth) {
    // A damaged file can make a bucket contain itself, so the depth limit ends the recursion here.
    if (b == nullptr || depth > 8) return;
    Cursor c = b->Cursor();
    int n = 0;
    for (auto it = c.First(); it && n < 10000; it = c.Next(), ++n) {
      if (it->is_bucket) walk(b->GetBucket(it->key), depth + 1);
      (void)b->Get(it->key);
    }
    // The counter carries on from the forward walk, so the two walks together visit at most 20000
    // entries.
    for (auto it = c.Last(); it && n < 20000; it = c.Prev(), ++n) {
    }
    (void)c.Seek("k100");
  };
  (void)(*db)->View([&](Tx& tx) {
    Cursor c = tx.Cursor();
    for (auto it = c.First(); it; it = c.Next()) {
      if (it->is_bucket) walk(tx.Bucket(it->key), 0);
    }
    (void)Check(tx);
    (void)CollectStats(tx);
    return Error();
  });
  if (write) {
    (void)(*db)->Update([](Tx& tx) -> Error {
      auto a = tx.CreateBucketIfNotExists("a");
      if (!a.ok()) return a.error();
      // Removes k000, k003 and so on up to k147, thinning the leaves so that the commit has nodes
      // to merge.
      for (int i = 0; i < 50; ++i) (void)(*a)->Delete(fmt::format("k{:03d}", i * 3));
      (void)(*a)->Put("k050", std::string(5000, 'z'));
      (void)tx.DeleteBucket("c");
      // Returning ok despite the ignored results lets the commit run; Prepare then reports an
      // error that the transaction recorded.
      return Error();
    });
  }
}

TEST(Damage, TruncatedFilesFailCleanly) {
  TempDir dir;
  std::string path = dir.File("a.db");
  std::string bytes = BuildSample(path, 4096);
  // Sizes on and just below page boundaries, then cuts inside the data and one that loses the last
  // page.
  std::vector<size_t> sizes = {
      1, 79, 100, 4095, 4096, 8191, 8192, 12288, 16384, bytes.size() / 2, bytes.size() - 4096};
  for (size_t n : sizes) {
    WriteFile(path, bytes.substr(0, n));
    auto db = DB::Open(path, 0600, {});
    // Below four pages the open has to fail. Longer files may open, and damage then shows on
    // reading.
    if (n < 16384) {
      EXPECT_FALSE(db.ok()) << n;
    }
    if (!db.ok()) {
      EXPECT_TRUE(Is(db.error(), ErrInvalid) || db.error() == ErrFileSizeTooSmall)
          << n << ": " << db.error().message();
    }
    // Overwriting the result closes the database, so that Exercise does not wait for its lock.
    db = Result<std::unique_ptr<DB>>(Error::New("closed"));
    Exercise(path, true);
  }
}

TEST(Damage, GarbageIsNotADatabase) {
  TempDir dir;
  std::string path = dir.File("a.db");
  std::mt19937 rng(11);
  for (size_t n : {200, 5000, 20000, 70000}) {
    std::string junk(n, '\0');
    for (auto& c : junk) c = char(rng());
    WriteFile(path, junk);
    auto db = DB::Open(path, 0600, {});
    ASSERT_FALSE(db.ok());
    // Compares the plain error and its exact text, so added detail would fail the test too.
    EXPECT_TRUE(db.error() == ErrInvalid) << db.error().message();
    EXPECT_EQ(db.error().message(), "invalid database");
  }
}

TEST(Damage, BadPagePointersAreErrors) {
  TempDir dir;
  std::string path = dir.File("a.db");
  const std::string good = BuildSample(path, 4096);
  RawFile f(good, 4096);
  const uint64_t slot = f.Current().txid % 2;
  // Offsets in the cases count from here: the root at 16, the freelist at 32 and the high water
  // mark at 40.
  const size_t meta = slot * 4096 + 16;
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    bool opens;
  };
  // A bucket's value starts with the 8-byte id of its root page.
  uint64_t a_root = RawFile::U(f.BucketValue({"a"}), 0, 8);
  std::vector<Case> cases = {
      {"root past the end", [&](std::string& b) { Put64(b, meta + 16, 1u << 30); }, true},
      {"root on a meta page", [&](std::string& b) { Put64(b, meta + 16, 1); }, true},
      {"freelist past the end", [&](std::string& b) { Put64(b, meta + 32, 999999); }, true},
      {"high water mark past the file", [&](std::string& b) { Put64(b, meta + 40, 1u << 20); },
       true},
      {"branch child out of range",
       [&](std::string& b) { Put64(b, a_root * 4096 + 16 + 8, 123456789); }, true},
      {"branch child is the freelist",
       [&](std::string& b) { Put64(b, a_root * 4096 + 16 + 8, f.Current().freelist); }, true},
      {"element past the page", [&](std::string& b) { Put64(b, a_root * 4096 + 16, 0xFFFFFF00u); },
       true},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    // Without a fresh checksum the changed meta would be rejected at once and its pointers would
    // never be tried.
    Reseal(bytes, 4096, slot);
    WriteFile(path, bytes);
    auto db = DB::Open(path, 0600, {});
    // A damaged current meta gives way to the other one; damage below it shows when read.
    if (db.ok()) {
      Error e = (*db)->View([](Tx& tx) -> Error {
        Bucket* a = tx.Bucket("a");
        // A bucket that vanishes without a recorded error yields one that does not wrap
        // ErrInvalid, which fails the expectation below.
        if (a == nullptr) return !tx.err().ok() ? tx.err() : Error::New("bucket a missing");
        Cursor cur = a->Cursor();
        // The loop just ends at damage and the function returns ok, so an error in e after the
        // walk was supplied by View from the transaction.
        for (auto it = cur.First(); it; it = cur.Next()) {
        }
        return Error();
      });
      if (!e.ok()) {
        EXPECT_TRUE(Is(e, ErrInvalid)) << c.name << ": " << e.message();
      }
      // Point reads of every key meet the same damage as the walk and record it alike.
      Error point = (*db)->View([](Tx& tx) -> Error {
        Bucket* a = tx.Bucket("a");
        if (a == nullptr) return !tx.err().ok() ? tx.err() : Error::New("bucket a missing");
        for (int i = 0; i < 200; ++i) (void)a->Get(fmt::format("k{:03d}", i));
        return Error();
      });
      EXPECT_EQ(point.ok(), e.ok()) << c.name << ": " << (point.ok() ? "" : point.message());
      if (!point.ok()) {
        EXPECT_TRUE(Is(point, ErrInvalid)) << c.name << ": " << point.message();
      }
    } else {
      EXPECT_TRUE(Is(db.error(), ErrInvalid)) << c.name << ": " << db.error().message();
    }
    db = Result<std::unique_ptr<DB>>(Error::New("closed"));
    Exercise(path, true);
  }
}

// Bounded random mutation of a valid file: single bytes, runs of bytes and meta fields (resealed
// so that they pass the checksum) are changed, and the opener, a full read walk, the check and a
// write transaction are run on the result. Run under the sanitizers this is the fuzzer.
TEST(Damage, RandomMutationsNeverCrash) {
  TempDir dir;
  std::string path = dir.File("a.db");
  for (uint32_t ps : {1024u, 4096u}) {
    const std::string good = BuildSample(path, ps);
    // A fixed seed per page size makes a failing round repeatable.
    std::mt19937 rng(ps);
    // Gives 0 to n - 1. Zero must not be passed, as n - 1 would wrap to the largest value.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 300; ++round) {
      std::string bytes = good;
      int kind = int(pick(4));
      int edits = 1 + int(pick(8));
      for (int i = 0; i < edits; ++i) {
        if (kind == 0) {  // a byte anywhere past the metas
          bytes[2 * ps + pick(bytes.size() - 2 * ps)] = char(rng());
        } else if (kind == 1) {  // a header field of a page
          // Page numbers start at 2, after the two metas.
          size_t page = 2 + pick(bytes.size() / ps - 2);
          bytes[page * ps + pick(16)] = char(rng());
        } else if (kind == 2) {  // an element of a page
          size_t page = 2 + pick(bytes.size() / ps - 2);
          // One time in four the byte is forced to 0xFF, which makes oversized offsets and ids
          // more frequent.
          bytes[page * ps + 16 + pick(64)] = char(rng() % 4 == 0 ? 0xFF : rng());
        } else {  // a meta field, resealed
          uint64_t slot = pick(2);
          // Reaches bytes 16 to 47 of the meta, the range that holds the root, the freelist and
          // the high water mark.
          bytes[slot * ps + 16 + 16 + pick(32)] = char(rng());
          Reseal(bytes, ps, slot);
        }
      }
      WriteFile(path, bytes);
      // Even rounds also run the write transaction; odd rounds only read.
      Exercise(path, round % 2 == 0);
    }
  }
}

}  // namespace
}  // namespace quenlow::kvfile

namespace quenlow::kvfile {
namespace {

// A nested bucket whose root leads back to its parent's root: every walk must stop.
TEST(Damage, BucketCycleIsAnError) {
  TempDir dir;
  std::string path = dir.File("a.db");
  std::string bytes = BuildSample(path, 4096);
  RawFile f(bytes, 4096);
  uint64_t a_root = RawFile::U(f.BucketValue({"a"}), 0, 8);
  std::vector<uint64_t> leaves;
  // The root of this bucket is a branch, so its elements name the leaves to search for the nested
  // entry.
  for (const RawFile::Element& e : f.PageElements(a_root)) leaves.push_back(e.child);
  bool patched = false;
  for (uint64_t leaf : leaves) {
    std::vector<RawFile::Element> els = f.PageElements(leaf);
    for (size_t i = 0; i < els.size(); ++i) {
      if (els[i].key != "nested") continue;
      size_t e = leaf * 4096 + 16 + 16 * i;
      // Elements are 16 bytes each. The 4-byte field at offset 4 gives the distance from the
      // element to its key, and the value follows the key.
      size_t value = e + RawFile::U(bytes, e + 4, 4) + els[i].key.size();
      // Replaces the root id in the nested bucket's header, so that opening it leads into the
      // parent's tree, where it finds itself again.
      Put64(bytes, value, a_root);
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  // No resealing is needed, since the checksum covers the meta and not the data pages.
  WriteFile(path, bytes);

  auto db = MustOpen(path);
  // Deletion has to visit nested buckets to free their pages, so it must notice the cycle and
  // return an error.
  Error e = db->Update([](Tx& tx) { return tx.DeleteBucket("a"); });
  EXPECT_TRUE(Is(e, ErrInvalid)) << e.message();
  ASSERT_TRUE(db->View([](Tx& tx) {
    Bucket* b = tx.Bucket("a");
    // Following the cycle by hand is capped at 100 steps and also ends if the bucket is refused.
    for (int i = 0; i < 100 && b != nullptr; ++i) b = b->GetBucket("nested");
    EXPECT_FALSE(Check(tx).empty());
    return Error();
  }).ok());
  db.reset();
  Exercise(path, true);
}

}  // namespace
}  // namespace quenlow::kvfile
