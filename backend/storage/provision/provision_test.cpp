/*
 * Runs the account recipes against a database-backed users store and a directory on disk, and the
 * link recipe without either. The fixture sets a few recognisable defaults, such as locale fr and
 * the share permission, so that a finished record shows which of them were kept and which were
 * overwritten.
 */
#include "backend/storage/provision/provision.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backend/errors/errors.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/database/test_util.h"
#include "platform/crypto/bcrypt.h"

namespace quenlow::provision {
namespace {

class ProvisionTest : public database::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because the database and the directory used below
    // come from it.
    DatabaseTest::SetUp();
    Result<storage::Storage> s = database::NewStorage(db_);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // The store can only be built once the database is open, hence an optional filled here.
    store_.emplace(std::move(*s));
    root_ = (dir_ / "root").string();
    std::filesystem::create_directories(root_);
    settings_.Server.CreateUserDir = true;
    settings_.Server.UserHomeBasePath = "/users";
    settings_.UserDefaults.Locale = "fr";
    settings_.UserDefaults.ViewMode = "mosaic";
    settings_.UserDefaults.Perm.Download = true;
    settings_.UserDefaults.Perm.Share = true;
  }
  std::optional<storage::Storage> store_;
  std::string root_;
  settings::Settings settings_;
};

TEST_F(ProvisionTest, ANewUserHasTheDefaultsAndAHomeOfHisOwn) {
  users::User u = FromDefaults(settings_);
  u.Username = "carol";
  u.Password = "secret";
  ASSERT_TRUE(CreateUser(*store_->Users, settings_, root_, u).ok());
  Result<users::User> stored = store_->Users->Get("", users::ByName("carol"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Scope, "/users/carol");
  EXPECT_EQ(stored->Locale, "fr");
  EXPECT_EQ(stored->ViewMode, "mosaic");
  EXPECT_TRUE(stored->Perm.Share);
  EXPECT_FALSE(stored->Perm.Admin);
  // The store keeps a bcrypt hash, so the clear password is matched against it and not compared as
  // text.
  EXPECT_TRUE(crypto::BcryptMatches(stored->Password, "secret"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/users/carol"));
}

TEST_F(ProvisionTest, RefusalsSayWhereTheyStopped) {
  struct Case {
    const char* name;
    std::string username, password, scope;
    Step step;
  };
  // This account must exist first, since the last two cases below collide with it.
  users::User first = FromDefaults(settings_);
  first.Username = "victim";
  first.Password = "pw";
  ASSERT_TRUE(CreateUser(*store_->Users, settings_, root_, first).ok());
  // Each row gets past the steps before the one it names. The name victim.. differs from victim
  // but leads to the same home, so it stops there; victim with a scope of its own passes the home
  // step and collides only in the store.
  const Case cases[] = {
      {"no password", "dave", "", "", Step::kInput},
      {"reserved", "publicUser", "pw", "", Step::kInput},
      {"another's home", "victim..", "pw", "", Step::kHome},
      {"name taken", "victim", "pw", "/elsewhere", Step::kStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users::User u = FromDefaults(settings_);
    u.Username = c.username;
    u.Password = c.password;
    u.Scope = c.scope;
    Outcome o = CreateUser(*store_->Users, settings_, root_, u);
    EXPECT_EQ(o.failed, c.step);
    EXPECT_FALSE(o.err.ok());
  }
}

TEST_F(ProvisionTest, TheFirstAdministratorOnlyOnAnEmptyDatabase) {
  Result<std::string> drawn = FirstAdministrator(*store_->Users, settings_, root_, std::nullopt);
  ASSERT_TRUE(drawn.ok()) << drawn.error().message();
  // 18 random bytes make 24 Base64 characters.
  EXPECT_EQ(drawn->size(), 24u);
  Result<users::User> admin = store_->Users->Get("", users::ByID(1));
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->Username, "admin");
  EXPECT_EQ(admin->Scope, "/");
  EXPECT_EQ(admin->Perm, users::Permissions::All());
  // The locale is not among the members the recipe overwrites, so it shows that the defaults were
  // applied.
  EXPECT_EQ(admin->Locale, "fr");
  EXPECT_TRUE(crypto::BcryptMatches(admin->Password, *drawn));
  // With an account already stored the given password is ignored and nothing is drawn.
  Result<std::string> again = FirstAdministrator(*store_->Users, settings_, root_, "x");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "");
}

TEST_F(ProvisionTest, ThePublicUserIsMadeOnce) {
  Result<users::User> a = PublicUser(*store_->Users, settings_.UserDefaults);
  Result<users::User> b = PublicUser(*store_->Users, settings_.UserDefaults);
  ASSERT_TRUE(a.ok() && b.ok());
  // A non-zero id tells a stored user from the unsaved fallback, which has ID 0.
  EXPECT_NE(a->ID, 0u);
  EXPECT_EQ(a->ID, b->ID);
  EXPECT_TRUE(a->LockPassword);
  // The fixture's defaults grant sharing, so this shows that they were cleared.
  EXPECT_FALSE(a->Perm.Share);
  EXPECT_TRUE(a->Perm.Download);
}

TEST(LinkTest, ANewLinkHasItsHashTokenAndExpiry) {
  share::CreateBody body{"pw", "2", "days"};
  Result<share::Link> link = NewLink(body, LinkPath("/users/bob", "docs/"), 7);
  ASSERT_TRUE(link.ok()) << link.error().message();
  EXPECT_EQ(link->Hash.size(), 8u);
  EXPECT_EQ(link->Path, "/users/bob/docs");
  EXPECT_EQ(link->UserID, 7u);
  // NewLink read the clock slightly earlier than this line does, hence the tolerance of five
  // seconds.
  EXPECT_NEAR(double(link->Expire), double(share::UnixNow() + 2 * 86400), 5);
  EXPECT_TRUE(crypto::BcryptMatches(link->PasswordHash, "pw"));
  EXPECT_EQ(link->Token.size(), 32u);

  // The root is stored as an empty path, and without password or expiry the remaining members stay
  // empty or zero.
  Result<share::Link> open = NewLink({}, LinkPath("", "/"), 1);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->Path, "");
  EXPECT_EQ(open->Expire, 0);
  EXPECT_TRUE(open->PasswordHash.empty() && open->Token.empty());

  // The first two fail the digit check; the last is all digits but exceeds 64 bits.
  for (const char* bad : {"soon", "1e3", "99999999999999999999"}) {
    EXPECT_FALSE(NewLink({"", bad, "days"}, "", 1).ok()) << bad;
  }
}

}  // namespace
}  // namespace quenlow::provision
