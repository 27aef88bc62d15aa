/*
 * Checks that NoAuth logs every request in as user 1, whatever the request says, and hands back
 * the store's errors unchanged. One request without credentials is tried on an empty store and
 * again once the store is set to fail; in between, three kinds of body are tried.
 */
#include "backend/auth/none.h"

#include <gtest/gtest.h>

#include <memory>

#include "backend/auth/login_test_util.h"
#include "backend/errors/errors.h"
#include "platform/fs/os_fs.h"

namespace quenlow::auth {
namespace {

using testing::LoginRequest;
using testing::MemUsers;

TEST(OpenLoginTest, AlwaysUserOne) {
  auto back = std::make_unique<MemUsers>();
  // The store takes over the backend below, so this plain pointer is the way to add users and set
  // failures later.
  MemUsers* mem = back.get();
  std::unique_ptr<users::Storage> store = users::NewStorage(std::move(back));
  settings::Settings config;
  config.Server.Root = "/srv/files";
  NoAuth method;

  // Without user 1 the store's answer comes back as it is.
  web::Request bare = LoginRequest(std::nullopt);
  Result<users::User> user = method.Auth(bare, *store, config);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), errors::ErrNotExist);

  // The order matters: admin is added first and gets ID 1.
  mem->Add("admin", "pw");
  mem->Add("bob", "pw");
  for (std::optional<std::string> body :
       {std::optional<std::string>(), std::optional<std::string>("not JSON"),
        std::optional<std::string>(R"({"username":"bob","password":"pw"})")}) {
    web::Request r = LoginRequest(body);
    // Header and last body both name bob, so a login that read either would not give admin.
    r.header.Set("X-Remote-User", "bob");
    user = method.Auth(r, *store, config);
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->ID, 1u);
    EXPECT_EQ(user->Username, "admin");
    auto* tree = dynamic_cast<fs::OsFs*>(user->Fs.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->root(), "/srv/files/admin");
  }

  const Error broken = Error::New("disk on fire");
  mem->fail = broken;
  user = method.Auth(bare, *store, config);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), broken);
}

}  // namespace
}  // namespace quenlow::auth
