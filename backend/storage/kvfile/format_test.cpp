// Byte-level checks of what the store writes, read back with the test's own minimal reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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

RawFile Raw(const std::string& path, uint32_t ps = 4096) { return RawFile(ReadFile(path), ps); }

TEST(Format, NewFileHasFourPages) {
  TempDir dir;
  std::string path = dir.File("a.db");
  MustOpen(path, {.page_size = 4096}).reset();
  RawFile f = Raw(path);
  ASSERT_EQ(f.size(), 16384u);
  for (uint64_t slot = 0; slot < 2; ++slot) {
    RawFile::Page h = f.Header(slot);
    EXPECT_EQ(h.id, slot);
    EXPECT_EQ(h.flags, 0x04);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.overflow, 0u);
    RawFile::Meta m = f.MetaAt(slot);
    EXPECT_EQ(m.magic, 0xED0CDAEDu);
    EXPECT_EQ(m.version, 2u);
    EXPECT_EQ(m.page_size, 4096u);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.root, 3u);
    EXPECT_EQ(m.sequence, 0u);
    EXPECT_EQ(m.freelist, 2u);
    EXPECT_EQ(m.hwm, 4u);
    EXPECT_EQ(m.txid, slot);
    EXPECT_TRUE(m.checksum_ok);
  }
  RawFile::Page fl = f.Header(2), root = f.Header(3);
  EXPECT_EQ(fl.id, 2u);
  EXPECT_EQ(fl.flags, 0x10);
  EXPECT_EQ(fl.count, 0);
  EXPECT_EQ(root.id, 3u);
  EXPECT_EQ(root.flags, 0x02);
  EXPECT_EQ(root.count, 0);
}

TEST(Format, MetaOfTransactionTGoesToPageTMod2) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path, {.page_size = 4096});
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.CreateBucket("b").error(); }).ok());
  RawFile f = Raw(path);
  EXPECT_EQ(f.MetaAt(0).txid, 2u);
  EXPECT_TRUE(f.MetaAt(0).checksum_ok);
  EXPECT_EQ(f.MetaAt(1).txid, 1u);
  EXPECT_EQ(f.Current().txid, 2u);
  // The mapping starts at 32 KiB and the file is extended to it.
  EXPECT_EQ(f.size(), 32768u);

  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.Bucket("b")->Put("k", "v"); }).ok());
  f = Raw(path);
  EXPECT_EQ(f.MetaAt(0).txid, 2u);
  EXPECT_EQ(f.MetaAt(1).txid, 3u);
  EXPECT_TRUE(f.MetaAt(1).checksum_ok);
  EXPECT_EQ(f.Current().txid, 3u);
  // Transaction 3's freelist holds what transactions 2 and 3 freed: old roots and freelists.
  std::vector<uint64_t> ids = f.FreeIds();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_FALSE(ids.empty());
  for (uint64_t id : ids) EXPECT_LT(id, f.Current().hwm);
}

TEST(Format, InlineBucketImage) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path, {.page_size = 4096});
  ASSERT_TRUE(db->Update([](Tx& tx) { return tx.CreateBucket("empty").error(); }).ok());
  std::string empty = Raw(path).BucketValue({"empty"});
  // Header (root 0, sequence 0) and an empty leaf image.
  std::string want(32, '\0');
  want[16 + 8] = 0x02;
  EXPECT_EQ(empty, want);

  ASSERT_TRUE(db->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    if (!b.ok()) return b.error();
    return (*b)->Put("k", "val");
  }).ok());
  std::string v = Raw(path).BucketValue({"b"});
  ASSERT_EQ(v.size(), 16u + 16u + 16u + 1u + 3u);
  EXPECT_EQ(RawFile::U(v, 0, 8), 0u);      // root: inline
  EXPECT_EQ(RawFile::U(v, 8, 8), 0u);      // sequence
  EXPECT_EQ(RawFile::U(v, 16, 8), 0u);     // page id
  EXPECT_EQ(RawFile::U(v, 24, 2), 0x02u);  // leaf
  EXPECT_EQ(RawFile::U(v, 26, 2), 1u);     // count
  EXPECT_EQ(RawFile::U(v, 28, 4), 0u);     // overflow
  EXPECT_EQ(RawFile::U(v, 32, 4), 0u);     // element flags
  EXPECT_EQ(RawFile::U(v, 36, 4), 16u);    // pos: the key follows the element
  EXPECT_EQ(RawFile::U(v, 40, 4), 1u);     // key size
  EXPECT_EQ(RawFile::U(v, 44, 4), 3u);     // value size
  EXPECT_EQ(v.substr(48), "kval");
}

// 16 + n * (16 + 4 + 50) stays within 1024 bytes up to n = 14.
TEST(Format, BucketMovesToPagesPastAQuarterPageAndBack) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path, {.page_size = 4096});
  auto put = [&](int from, int to) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b.ok()) return b.error();
      for (int i = from; i < to; ++i) {
        if (Error e = (*b)->Put(fmt::format("{:04d}", i), std::string(50, 'x')); !e.ok()) return e;
      }
      return {};
    }).ok());
  };
  put(0, 14);
  RawFile f = Raw(path);
  EXPECT_EQ(RawFile::U(f.BucketValue({"b"}), 0, 8), 0u);
  EXPECT_EQ(f.Values({"b"}).size(), 14u);

  put(14, 15);
  f = Raw(path);
  std::string v = f.BucketValue({"b"});
  ASSERT_EQ(v.size(), 16u);
  uint64_t root = RawFile::U(v, 0, 8);
  EXPECT_GE(root, 2u);
  EXPECT_EQ(f.Header(root).flags, 0x02);
  EXPECT_EQ(f.Header(root).count, 15);
  EXPECT_EQ(f.Values({"b"}).size(), 15u);

  ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.Bucket("b")->Delete("0003"); }).ok());
  f = Raw(path);
  EXPECT_EQ(RawFile::U(f.BucketValue({"b"}), 0, 8), 0u);
  EXPECT_EQ(f.Values({"b"}).size(), 14u);
  EXPECT_EQ(f.Values({"b"}).count("0003"), 0u);
}

TEST(Format, BranchPagesAndOverflowReadByAnIndependentReader) {
  TempDir dir;
  std::string path = dir.File("a.db");
  auto db = MustOpen(path, {.page_size = 4096, .no_sync = true});
  std::map<std::string, std::string> want;
  for (int i = 0; i < 3000; ++i) want[fmt::format("key-{:07d}", i * 7919 % 100003)] = "v";
  want["big"] = std::string(3 * 4096 + 5, 'B');
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    for (const auto& [k, v] : want) {
      if (Error e = (*b)->Put(k, v); !e.ok()) return e;
    }
    return {};
  }).ok());
  RawFile f = Raw(path);
  uint64_t root = RawFile::U(f.BucketValue({"b"}), 0, 8);
  ASSERT_EQ(f.Header(root).flags, 0x01);
  // Each branch key is the first key below it; pages are half filled at most on a split.
  for (const RawFile::Element& e : f.PageElements(root)) {
    std::vector<RawFile::Element> below;
    f.Collect(e.child, &below);
    ASSERT_FALSE(below.empty());
    EXPECT_EQ(below.front().key, e.key);
  }
  EXPECT_EQ(f.Values({"b"}), want);
  bool saw_overflow = false;
  for (uint64_t id = 2; id < f.Current().hwm; ++id) {
    if (f.Header(id).id == id && f.Header(id).overflow >= 3) saw_overflow = true;
  }
  EXPECT_TRUE(saw_overflow);
}

TEST(Format, FreelistWithMoreThan65534Ids) {
  TempDir dir;
  std::string path = dir.File("a.db");
  Options opts{.page_size = 1024, .no_sync = true};
  auto db = MustOpen(path, opts);
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucket("b");
    std::string v(60 * 1024, 'v');
    for (int i = 0; i < 1150; ++i) {
      if (Error e = (*b)->Put(fmt::format("{:05d}", i), v); !e.ok()) return e;
    }
    return {};
  }).ok());
  ASSERT_TRUE(db->Update([&](Tx& tx) { return tx.DeleteBucket("b"); }).ok());
  RawFile f = Raw(path, 1024);
  RawFile::Meta m = f.Current();
  RawFile::Page h = f.Header(m.freelist);
  ASSERT_EQ(h.count, 0xFFFF);
  std::vector<uint64_t> ids = f.FreeIds();
  ASSERT_GE(ids.size(), 65535u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(h.overflow, (16 + 8 + 8 * ids.size() + 1023) / 1024 - 1);
  // Past 16 MiB the file is extended by 16 MiB beyond what it needs.
  EXPECT_GE(f.size(), m.hwm * 1024);
  EXPECT_LE(f.size(), m.hwm * 1024 + 16 * 1024 * 1024 + 70 * 1024 * 1024);
  db.reset();

  db = MustOpen(path, opts);
  ASSERT_TRUE(db->View([&](Tx& tx) {
    auto problems = Check(tx);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(CollectStats(tx).free_pages, ids.size());
    return Error();
  }).ok());
  // The free pages are reused: a new large value does not raise the high water mark.
  ASSERT_TRUE(db->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucket("c");
    return (*b)->Put("k", std::string(200 * 1024, 'c'));
  }).ok());
  EXPECT_EQ(Raw(path, 1024).Current().hwm, m.hwm);
}

}  // namespace
}  // namespace quenlow::kvfile

namespace quenlow::kvfile {
namespace {

// A file kept without a freelist (freelist id all ones) is given one by an empty commit when it
// is opened for writing; every page the tree does not use becomes free.
TEST(Format, FileWithoutFreelistGetsOneOnOpen) {
  TempDir dir;
  std::string path = dir.File("a.db");
  {
    auto db = MustOpen(path, {.page_size = 4096});
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(db->Update([&](Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("b");
        for (int i = 0; i < 100; ++i) {
          if (Error e = (*b)->Put(fmt::format("{}-{}", round, i), std::string(100, 'x')); !e.ok())
            return e;
        }
        return {};
      }).ok());
    }
  }
  std::string bytes = ReadFile(path);
  RawFile before(bytes, 4096);
  RawFile::Meta m = before.Current();
  const size_t free_before = before.FreeIds().size();
  const size_t off = (m.txid % 2) * 4096 + 16;
  for (int i = 0; i < 8; ++i) bytes[off + 32 + size_t(i)] = char(0xFF);
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < 56; ++i) {
    h ^= uint8_t(bytes[off + i]);
    h *= 0x100000001b3ull;
  }
  for (int i = 0; i < 8; ++i) bytes[off + 56 + size_t(i)] = char(h >> (8 * i));
  testing::WriteFile(path, bytes);

  // Read-only opening leaves the file as it is; the check does not count free pages as lost.
  {
    auto db = MustOpen(path, {.read_only = true});
    ASSERT_TRUE(db->View([](Tx& tx) {
      auto problems = Check(tx);
      EXPECT_TRUE(problems.empty()) << problems.front();
      return Error();
    }).ok());
  }
  EXPECT_EQ(Raw(path).Current().freelist, ~uint64_t{0});

  auto db = MustOpen(path);
  RawFile after = Raw(path);
  EXPECT_EQ(after.Current().txid, m.txid + 1);
  EXPECT_NE(after.Current().freelist, ~uint64_t{0});
  // The old freelist page joins the free pages; the new freelist takes one of them.
  EXPECT_EQ(after.FreeIds().size(), free_before);
  ASSERT_TRUE(db->View([](Tx& tx) {
    auto problems = Check(tx);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(std::string(*tx.Bucket("b")->Get("2-99")), std::string(100, 'x'));
    return Error();
  }).ok());
}

}  // namespace
}  // namespace quenlow::kvfile
