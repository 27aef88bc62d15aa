/*
 * Tests how Storage treats expired share links, using an in-memory backend and a clock the test
 * sets. The fixture gives the backend to Storage but keeps a raw pointer to it, so a test can seed
 * links directly, read through Storage, and then check both the answer and the hashes that were
 * deleted. Expired links must disappear from the result and from the backend, while the backend's
 * order and errors must come through as they are.
 */
#include "backend/share/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/errors/errors.h"

namespace quenlow::share {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps links in hash order, as the database backend does, and records deletions.
class MemBackend final : public StorageBackend {
 public:
  // With no links this gives an empty vector, not ErrNotExist as the filtered reads do.
  Result<std::vector<Link>> All() override {
    if (!fail.ok()) return fail;
    return select([](const Link&) { return true; }, false);
  }
  // The hash is recorded before the failure check, so a refused deletion appears in deleted while
  // its link stays in links. Erasing an unknown hash changes nothing and still succeeds.
  Error Delete(std::string_view hash) override {
    deleted.emplace_back(hash);
    if (fail_delete_of == hash) return Error::New("delete failed");
    links.erase(std::string(hash));
    return {};
  }
  Result<std::vector<Link>> FindByUserID(uint64_t id) override {
    return select([id](const Link& l) { return l.UserID == id; }, true);
  }
  Result<Link> GetByHash(std::string_view hash) override {
    if (!fail.ok()) return fail;
    auto it = links.find(std::string(hash));
    if (it == links.end()) return errors::ErrNotExist;
    return it->second;
  }
  Result<Link> GetPermanent(std::string_view path, uint64_t id) override {
    for (const auto& [hash, l] : links) {
      if (l.Path == path && l.UserID == id && l.Expire == 0) return l;
    }
    return errors::ErrNotExist;
  }
  Result<std::vector<Link>> Gets(std::string_view path, uint64_t id) override {
    return select([&](const Link& l) { return l.Path == path && l.UserID == id; }, true);
  }
  Error Save(const Link& link) override {
    links[link.Hash] = link;
    return {};
  }

  std::map<std::string, Link> links;
  std::vector<std::string> deleted;
  std::string fail_delete_of;
  // While this holds an error, All and GetByHash return it; the other methods ignore it.
  Error fail;

 private:
  // Walks the map, so results come out sorted by hash. With none_is_missing set, an empty
  // selection becomes ErrNotExist.
  template <typename F>
  Result<std::vector<Link>> select(F keep, bool none_is_missing) {
    std::vector<Link> out;
    for (const auto& [hash, l] : links) {
      if (keep(l)) out.push_back(l);
    }
    if (out.empty() && none_is_missing) return errors::ErrNotExist;
    return out;
  }
};

constexpr int64_t kNow = 1700000000;

class ShareStorageTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move empties back, and stays usable while store_ holds the
  // backend. The clock reads now_ at each call, so a test can shift time after construction.
  ShareStorageTest() {
    auto back = std::make_unique<MemBackend>();
    back_ = back.get();
    store_ = std::make_unique<Storage>(std::move(back), [this] { return now_; });
  }

  // Writes into the backend's map without going through Storage, which lets a test plant links
  // that have already expired.
  void Add(std::string hash, int64_t expire, std::string path = "/docs", uint64_t user = 1) {
    Link l;
    l.Hash = std::move(hash);
    l.Path = std::move(path);
    l.UserID = user;
    l.Expire = expire;
    back_->links[l.Hash] = l;
  }

  static std::vector<std::string> Hashes(const std::vector<Link>& links) {
    std::vector<std::string> out;
    for (const Link& l : links) out.push_back(l.Hash);
    return out;
  }

  std::vector<std::string> Stored() const {
    std::vector<std::string> out;
    for (const auto& [hash, l] : back_->links) out.push_back(hash);
    return out;
  }

  MemBackend* back_;
  std::unique_ptr<Storage> store_;
  int64_t now_ = kNow;
};

TEST(ShareExpiryTest, ExpiredFromTheSecondOfExpiry) {
  // Zero is the only value that means no expiry, so it holds even at INT64_MAX, while -5 counts as
  // long past. The bound is inclusive: a link with expire equal to now has expired, one with now +
  // 1 has not.
  const struct {
    int64_t expire, now;
    bool want;
  } cases[] = {
      {0, kNow, false},        {0, INT64_MAX, false},  {kNow, kNow, true},
      {kNow + 1, kNow, false}, {kNow - 1, kNow, true}, {-5, kNow, true},
  };
  for (const auto& c : cases) {
    Link l;
    l.Expire = c.expire;
    EXPECT_EQ(Expired(l, c.now), c.want) << c.expire << " at " << c.now;
  }
}

TEST_F(ShareStorageTest, GetByHashPurgesALinkExpiringThisSecond) {
  Add("now00000", kNow);
  Add("later000", kNow + 1);
  Add("forever0", 0);

  EXPECT_EQ(store_->GetByHash("now00000").error(), errors::ErrNotExist);
  EXPECT_THAT(back_->deleted, ElementsAre("now00000"));
  EXPECT_THAT(Stored(), ElementsAre("forever0", "later000"));

  Result<Link> later = store_->GetByHash("later000");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->Expire, kNow + 1);

  // At the largest possible time any nonzero expiry would have passed, so only the special meaning
  // of 0 can keep this link.
  now_ = INT64_MAX;
  ASSERT_TRUE(store_->GetByHash("forever0").ok()) << "Expire 0 never expires";
  EXPECT_EQ(store_->GetByHash("missing0").error(), errors::ErrNotExist);
  // Still the one deletion from the first read: neither the permanent link nor the unknown hash
  // led to another.
  EXPECT_EQ(back_->deleted.size(), 1u);
}

TEST_F(ShareStorageTest, GetByHashReturnsErrorsUnchanged) {
  Add("gone0000", kNow - 10);
  // The link expired ten seconds ago, so the read tries to purge it; the refusal must surface in
  // place of ErrNotExist.
  back_->fail_delete_of = "gone0000";
  EXPECT_EQ(store_->GetByHash("gone0000").error().message(), "delete failed");

  back_->fail = Error::New("disk on fire");
  EXPECT_EQ(store_->GetByHash("gone0000").error(), back_->fail);
}

TEST_F(ShareStorageTest, ListsLeaveOutAndDeleteExpiredLinks) {
  using Read = Result<std::vector<Link>> (*)(Storage&);
  // Lambdas without captures convert to plain function pointers, so one table runs the same
  // expectations over the three list reads.
  const struct {
    const char* what;
    Read read;
  } cases[] = {
      {"All", [](Storage& s) { return s.All(); }},
      {"FindByUserID", [](Storage& s) { return s.FindByUserID(1); }},
      {"Gets", [](Storage& s) { return s.Gets("/docs", 1); }},
  };
  for (const auto& c : cases) {
    // Each read purges the backend, so both records start afresh; otherwise the second case would
    // still see the three hashes deleted by the first.
    back_->links.clear();
    back_->deleted.clear();
    // Four links of which the first, second and fourth have expired.
    Add("a1111111", kNow - 100);
    Add("b2222222", kNow);
    Add("c3333333", kNow + 100);
    Add("d4444444", 1);
    Result<std::vector<Link>> links = c.read(*store_);
    ASSERT_TRUE(links.ok()) << c.what << ": " << links.error().message();
    EXPECT_THAT(Hashes(*links), ElementsAre("c3333333")) << c.what;
    // The live link sits between expired ones, so this also shows that purging carries on past a
    // link that is kept.
    EXPECT_THAT(back_->deleted, ElementsAre("a1111111", "b2222222", "d4444444")) << c.what;
    EXPECT_THAT(Stored(), ElementsAre("c3333333")) << c.what;
  }
}

TEST_F(ShareStorageTest, ListsKeepTheBackendOrderAndItsErrors) {
  Add("x0000000", 0, "/a", 2);
  Add("y0000000", kNow + 5, "/b", 2);
  Add("z0000000", 0, "/a", 3);
  Result<std::vector<Link>> all = store_->All();
  ASSERT_TRUE(all.ok());
  EXPECT_THAT(Hashes(*all), ElementsAre("x0000000", "y0000000", "z0000000"));
  Result<std::vector<Link>> mine = store_->FindByUserID(2);
  ASSERT_TRUE(mine.ok());
  EXPECT_THAT(Hashes(*mine), ElementsAre("x0000000", "y0000000"));

  // User 9 has no links at all, so the backend's own ErrNotExist is what arrives here.
  EXPECT_EQ(store_->FindByUserID(9).error(), errors::ErrNotExist);
  EXPECT_EQ(store_->Gets("/nowhere", 2).error(), errors::ErrNotExist);
  back_->fail = Error::New("disk on fire");
  EXPECT_EQ(store_->All().error(), back_->fail);
  EXPECT_THAT(back_->deleted, IsEmpty());
}

TEST_F(ShareStorageTest, AFailedPurgeAbortsTheReadAndKeepsEarlierDeletions) {
  Add("a1111111", kNow - 1);
  Add("b2222222", kNow - 1);
  Add("c3333333", kNow - 1);
  back_->fail_delete_of = "b2222222";
  // The first link is deleted, the refusal on the second ends the read, and the third is never
  // tried. That leaves the second and third stored, with no partial list returned.
  EXPECT_EQ(store_->All().error().message(), "delete failed");
  EXPECT_THAT(back_->deleted, ElementsAre("a1111111", "b2222222"));
  EXPECT_THAT(Stored(), ElementsAre("b2222222", "c3333333"));
}

TEST_F(ShareStorageTest, PassThroughs) {
  Link l;
  l.Hash = "p0000000";
  l.Path = "/docs";
  l.UserID = 4;
  ASSERT_TRUE(store_->Save(l).ok());
  EXPECT_EQ(back_->links.at("p0000000"), l);
  Result<Link> permanent = store_->GetPermanent("/docs", 4);
  ASSERT_TRUE(permanent.ok());
  EXPECT_EQ(*permanent, l);
  // Same path but another user: both must match, along with Expire 0.
  EXPECT_EQ(store_->GetPermanent("/docs", 5).error(), errors::ErrNotExist);
  ASSERT_TRUE(store_->Delete("p0000000").ok());
  ASSERT_TRUE(store_->Delete("p0000000").ok()) << "deleting a missing link succeeds";
  EXPECT_THAT(Stored(), IsEmpty());
}

}  // namespace
}  // namespace quenlow::share
