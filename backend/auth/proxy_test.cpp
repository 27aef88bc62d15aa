/*
 * Checks that ProxyAuth takes the user from the configured header alone. The fixture puts a users
 * store over an in-memory backend with two users. One test runs a table of headers through Auth
 * and compares the user or the refusal; the other makes the backend fail and expects that very
 * error instead of a refusal.
 */
#include "backend/auth/proxy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "backend/auth/login_test_util.h"
#include "backend/errors/errors.h"
#include "platform/fs/os_fs.h"

namespace quenlow::auth {
namespace {

using testing::LoginRequest;
using testing::MemUsers;

class ProxyLoginTest : public ::testing::Test {
 protected:
  ProxyLoginTest() {
    auto back = std::make_unique<MemUsers>();
    // Stays valid as long as store_ lives, since store_ owns the backend from the next line on.
    back_ = back.get();
    store_ = users::NewStorage(std::move(back));
    // IDs follow the order of adding: admin is 1 and bob is 2, the want_id of the table below.
    back_->Add("admin", "x");
    back_->Add("bob", "bob's password");
    config_.Server.Root = "/srv/files";
    method_.Header = "X-Remote-User";
  }

  MemUsers* back_;
  std::unique_ptr<users::Storage> store_;
  settings::Settings config_;
  ProxyAuth method_;
};

TEST_F(ProxyLoginTest, HeaderNamesTheUser) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    uint64_t want_id;  // 0: refused
  } cases[] = {
      {"named", {{"X-Remote-User", "bob"}}, 2},
      {"name of any case", {{"x-remote-user", "bob"}}, 2},
      {"first of several", {{"X-Remote-User", "bob"}, {"X-Remote-User", "admin"}}, 2},
      {"missing", {{"X-Other-User", "bob"}}, 0},
      {"empty", {{"X-Remote-User", ""}}, 0},
      {"nobody", {{"X-Remote-User", "carol"}}, 0},
      {"names are exact", {{"X-Remote-User", "Bob"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A password in the body changes nothing: it is never looked at.
    web::Request r = LoginRequest(R"({"username":"admin","password":"wrong"})");
    // Add rather than Set, so that "first of several" arrives with both bob and admin under one
    // name.
    for (const auto& [name, value] : c.headers) r.header.Add(name, value);
    Result<users::User> user = method_.Auth(r, *store_, config_);
    if (c.want_id == 0) {
      ASSERT_FALSE(user.ok());
      EXPECT_EQ(user.error().Errno(), EACCES);
      EXPECT_EQ(user.error().message(), "permission denied");
      // The refusal carries the errno EACCES and the usual text, yet it is an error of its own and
      // must not match ErrPermissionDenied.
      EXPECT_FALSE(Is(user.error(), errors::ErrPermissionDenied));
      continue;
    }
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->ID, c.want_id);
    auto* tree = dynamic_cast<fs::OsFs*>(user->Fs.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->root(), "/srv/files/bob");
  }
  // No login, passed or refused, may write to the store; "nobody" in particular must not create
  // carol.
  EXPECT_TRUE(back_->writes.empty());
  EXPECT_EQ(back_->users.size(), 2u);
}

TEST_F(ProxyLoginTest, OtherStoreErrorsPassThrough) {
  const Error broken = Error::New("disk on fire");
  back_->fail = broken;
  web::Request r = LoginRequest(std::nullopt);
  r.header.Set("X-Remote-User", "bob");
  Result<users::User> user = method_.Auth(r, *store_, config_);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), broken);
}

}  // namespace
}  // namespace quenlow::auth
