/*
 * Checks which auther the caller is left with, and what JSON is stored, as login methods are saved
 * and read on a test database. The methods share one record, so a test saves one kind and reads it
 * as another.
 */
#include "backend/storage/database/auth_backend.h"

#include <gtest/gtest.h>

#include "backend/auth/hook.h"
#include "backend/auth/json.h"
#include "backend/auth/none.h"
#include "backend/auth/proxy.h"
#include "backend/errors/errors.h"
#include "backend/storage/database/test_util.h"

namespace quenlow::database {
namespace {

class AuthBackendTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    back_ = std::make_unique<authBackend>(db_);
  }
  // Reads the record without the backend, so a test sees exactly which keys Save wrote.
  std::string Stored() {
    boost::json::value v;
    EXPECT_TRUE(db_->Get("config", "auther", v).ok());
    return json::Encode(v).value();
  }
  std::unique_ptr<authBackend> back_;
};

TEST_F(AuthBackendTest, NothingStored) {
  for (std::string_view method : {"password", "proxy", "hook", "noauth"}) {
    std::unique_ptr<auth::Auther> a;
    EXPECT_EQ(back_->Get(method, a), errors::ErrNotExist) << method;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Method(), method);
  }
  // Starts non-null so that the reset on an unknown method can be seen.
  std::unique_ptr<auth::Auther> a = std::make_unique<auth::NoAuth>();
  EXPECT_EQ(back_->Get("ldap", a).message(), "invalid auth method");
  EXPECT_EQ(a, nullptr);
}

TEST_F(AuthBackendTest, SwitchingMethods) {
  auth::ProxyAuth proxy;
  proxy.Header = "X-Remote-User";
  ASSERT_TRUE(back_->Save(proxy).ok());
  EXPECT_EQ(Stored(), R"({"header":"X-Remote-User"})");

  std::unique_ptr<auth::Auther> a;
  ASSERT_TRUE(back_->Get("proxy", a).ok());
  EXPECT_EQ(dynamic_cast<auth::ProxyAuth&>(*a).Header, "X-Remote-User");
  // The record holds only a header key, which leaves ReCaptcha unset.
  ASSERT_TRUE(back_->Get("password", a).ok());
  EXPECT_EQ(dynamic_cast<auth::JSONAuth&>(*a).ReCaptcha, nullptr);

  auth::JSONAuth password;
  password.ReCaptcha = std::make_shared<auth::ReCaptcha>();
  password.ReCaptcha->Host = "https://www.google.com";
  password.ReCaptcha->Secret = "s";
  ASSERT_TRUE(back_->Save(password).ok());
  EXPECT_EQ(Stored(), R"({"recaptcha":{"host":"https://www.google.com","key":"","secret":"s"}})");
  ASSERT_TRUE(back_->Get("password", a).ok());
  ASSERT_NE(dynamic_cast<auth::JSONAuth&>(*a).ReCaptcha, nullptr);
  EXPECT_EQ(dynamic_cast<auth::JSONAuth&>(*a).ReCaptcha->Secret, "s");
  ASSERT_TRUE(back_->Get("hook", a).ok());
  EXPECT_EQ(dynamic_cast<auth::HookAuth&>(*a).Command, "");

  // NoAuth writes no keys, so the empty object shows that Save replaces the old record instead of
  // merging into it.
  ASSERT_TRUE(back_->Save(auth::NoAuth()).ok());
  EXPECT_EQ(Stored(), "{}");
}

}  // namespace
}  // namespace quenlow::database
