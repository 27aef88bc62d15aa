/*
 * Drives shareBackend against a scratch database that the base fixture opens for each test. Links
 * go in through Add and come back as bare hashes through Hashes, which turns a failed lookup into
 * a single "error: ..." entry, so one comparison checks success, content and order. The cases
 * settle which calls report ErrNotExist when nothing matches and which still succeed.
 */
#include "backend/storage/database/share_backend.h"

#include <gtest/gtest.h>

#include "backend/errors/errors.h"
#include "backend/storage/database/test_util.h"

namespace quenlow::database {
namespace {

using share::Link;

class ShareBackendTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // Must run first: it opens db_, which the backend copies.
    DatabaseTest::SetUp();
    back_ = std::make_unique<shareBackend>(db_);
  }
  void Add(const std::string& hash, const std::string& path, uint64_t user, int64_t expire = 0) {
    Link l;
    l.Hash = hash;
    l.Path = path;
    l.UserID = user;
    l.Expire = expire;
    EXPECT_TRUE(back_->Save(l).ok()) << hash;
  }
  static std::vector<std::string> Hashes(const Result<std::vector<Link>>& links) {
    std::vector<std::string> out;
    if (!links.ok()) return {"error: " + links.error().message()};
    for (const Link& l : *links) out.push_back(l.Hash);
    return out;
  }

  std::unique_ptr<shareBackend> back_;
};

// With nothing stored, All succeeds with an empty list and Delete succeeds too, while the four
// lookups by user, path or hash report ErrNotExist.
TEST_F(ShareBackendTest, EmptyDatabase) {
  EXPECT_EQ(Hashes(back_->All()), std::vector<std::string>{});
  EXPECT_EQ(back_->FindByUserID(1).error(), errors::ErrNotExist);
  EXPECT_EQ(back_->Gets("/a", 1).error(), errors::ErrNotExist);
  EXPECT_EQ(back_->GetByHash("h").error(), errors::ErrNotExist);
  EXPECT_EQ(back_->GetPermanent("/a", 1).error(), errors::ErrNotExist);
  EXPECT_TRUE(back_->Delete("h").ok());
}

TEST_F(ShareBackendTest, Lookups) {
  // Added out of order, so the sorted lists below show key order and not insertion order.
  Add("d", "/a", 1);
  Add("b", "/a", 1, 1700000000);
  Add("c", "/a", 2);
  Add("a", "/b", 1);
  Add("e", "/a", 1);
  EXPECT_EQ(Hashes(back_->All()), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Hashes(back_->FindByUserID(1)), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(back_->FindByUserID(3).error().message(), "the resource does not exist");
  EXPECT_EQ(Hashes(back_->Gets("/a", 1)), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(back_->Gets("/c", 1).error(), errors::ErrNotExist);
  EXPECT_EQ(Hashes(back_->Gets("/a", 2)), (std::vector<std::string>{"c"}));

  Result<Link> permanent = back_->GetPermanent("/a", 1);
  ASSERT_TRUE(permanent.ok());
  EXPECT_EQ(permanent->Hash, "d");  // "b" comes first but expires
  // "/b" has a permanent link, but user 1 owns it: path and user must both match.
  EXPECT_EQ(back_->GetPermanent("/b", 2).error(), errors::ErrNotExist);

  Result<Link> b = back_->GetByHash("b");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->Expire, 1700000000);
  EXPECT_TRUE(back_->Delete("b").ok());
  // The second deletion finds no record and still succeeds.
  EXPECT_TRUE(back_->Delete("b").ok());
  EXPECT_EQ(back_->GetByHash("b").error(), errors::ErrNotExist);
}

TEST_F(ShareBackendTest, SaveReplacesByHash) {
  Add("h", "/a", 1);
  // Same hash with another path and user: the old path must stop matching.
  Add("h", "/b", 2);
  EXPECT_EQ(Hashes(back_->All()), std::vector<std::string>{"h"});
  EXPECT_EQ(Hashes(back_->Gets("/b", 2)), std::vector<std::string>{"h"});
  EXPECT_EQ(back_->Gets("/a", 1).error(), errors::ErrNotExist);

  Link nameless;
  nameless.Path = "/a";
  EXPECT_EQ(back_->Save(nameless).message(), "id field must not be a zero value");
}

}  // namespace
}  // namespace quenlow::database
