// Tests of the partial-upload store on a temporary folder with a clock the test moves.
#include "backend/http/tus_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/fs_test_util.h"

namespace quenlow::http {
namespace {

class TusStoreTest : public ::testing::Test {
 protected:
  // The lambda reads now_ at each call, so a test ages uploads by moving that member. dir_ and
  // now_ are declared before store_ and must stay so, because members are built in declaration
  // order.
  TusStoreTest() : store_(dir_.path(), [this] { return now_; }) {}

  TusUpload Make(uint64_t length) {
    TusUpload u;
    u.user = 7;
    u.path = "/docs/big.bin";
    u.length = length;
    u.metadata = "filename YmlnLmJpbg==";
    Result<TusUpload> made = store_.Create(u);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : TusUpload{};
  }

  fs::testing::TempDir dir_;
  fs::Time now_ = std::chrono::system_clock::now();
  TusStore store_;
};

TEST_F(TusStoreTest, RecordsSurviveAndOffsetsGrow) {
  TusUpload u = Make(10);
  EXPECT_TRUE(IsTusID(u.id));
  // A second store on the same folder starts with nothing in memory, so what it loads must have
  // come from disk.
  TusStore again(dir_.path(), [this] { return now_; });
  Result<TusUpload> loaded = again.Load(u.id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->user, 7u);
  EXPECT_EQ(loaded->path, "/docs/big.bin");
  EXPECT_EQ(loaded->metadata, "filename YmlnLmJpbg==");
  {
    Result<TusWriter> w = again.OpenWriter(u.id);
    ASSERT_TRUE(w.ok());
    // The first writer is still in scope and holds the lock; the closing brace below releases it
    // for the later OpenWriter.
    EXPECT_EQ(again.OpenWriter(u.id).error().Errno(), EBUSY);
    io::StringReader part("hello");
    ASSERT_TRUE(w->Append(part, 10).ok());
    EXPECT_EQ(w->offset(), 5u);
  }
  EXPECT_EQ(*again.Offset(u.id), 5u);
  Result<TusWriter> w = again.OpenWriter(u.id);
  ASSERT_TRUE(w.ok());
  // Ten bytes against a limit of five: the call fails and the offset stays at 5, not 10 or 15.
  io::StringReader too_much("0123456789");
  EXPECT_FALSE(w->Append(too_much, 5).ok());
  EXPECT_TRUE(w->overran());
  EXPECT_EQ(w->offset(), 5u);
  EXPECT_EQ(*again.Offset(u.id), 5u);
}

TEST_F(TusStoreTest, BadIdsAndExpiredUploadsAreGone) {
  EXPECT_EQ(store_.Load("../../etc/passwd").error().Errno(), ENOENT);
  EXPECT_EQ(store_.Load("0123").error().Errno(), ENOENT);
  TusUpload old = Make(3);
  TusUpload fresh = Make(3);
  now_ += TusStore::kExpiry - std::chrono::minutes(1);
  EXPECT_TRUE(store_.Load(old.id).ok());
  // The uploads are now 24 hours and 1 minute old. Sweep counts uploads, not files, so two pairs
  // give 2.
  now_ += std::chrono::minutes(2);
  EXPECT_EQ(store_.Sweep(), 2);
  EXPECT_EQ(store_.Load(old.id).error().Errno(), ENOENT);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(TusStoreTest, ProgressPostponesExpiry) {
  TusUpload u = Make(4);
  now_ += TusStore::kExpiry - std::chrono::minutes(1);
  // A write now (the file's time is the real clock's, the test clock is behind it).
  {
    Result<TusWriter> w = store_.OpenWriter(u.id);
    ASSERT_TRUE(w.ok());
    io::StringReader part("ab");
    ASSERT_TRUE(w->Append(part, 4).ok());
  }
  // Stamps the data file with the test clock's time and leaves the access time alone. Two hours
  // later the upload is 25 h 59 min old but its last progress is only about 2 h back, so it stays.
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {std::chrono::system_clock::to_time_t(now_), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, store_.DataPath(u.id).c_str(), times, 0), 0);
  now_ += std::chrono::hours(2);
  EXPECT_EQ(store_.Sweep(), 0);
  EXPECT_TRUE(store_.Load(u.id).ok());
}

}  // namespace
}  // namespace quenlow::http
