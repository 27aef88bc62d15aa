/*
 * Checks that the login-method store reaches its backend with the method name and brings back both
 * record and error. MemBackend holds one JSON text, and the name given to Get decides which kind
 * of record that text is read into. The test goes from nothing stored, through an unknown name and
 * a save, to reading the same text as another kind.
 */
#include "backend/auth/storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "backend/auth/json.h"
#include "backend/auth/methods.h"
#include "backend/auth/proxy.h"
#include "backend/errors/errors.h"

namespace quenlow::auth {
namespace {

// Keeps the one stored record as JSON text, as the database backend keeps it under "auther".
class MemBackend final : public StorageBackend {
 public:
  Error Get(std::string_view method, std::unique_ptr<Auther>& out) override {
    // Cleared first, so an unknown name gives null even when the caller's pointer still held an
    // earlier record.
    out = nullptr;
    Result<std::unique_ptr<Auther>> fresh = NewAuther(method);
    if (!fresh.ok()) return fresh.error();
    // Set before the check for a stored text, so ErrNotExist comes with an empty record.
    out = std::move(*fresh);
    if (!stored) return errors::ErrNotExist;
    return json::Decode(*stored, *out);
  }
  Error Save(const Auther& auther) override {
    Result<std::string> text = json::Encode(auther);
    if (!text.ok()) return text.error();
    stored = *text;
    return {};
  }

  std::optional<std::string> stored;
};

class AuthStorageTest : public ::testing::Test {
 protected:
  AuthStorageTest() {
    auto back = std::make_unique<MemBackend>();
    back_ = back.get();
    // A null users store will do, as Get and Save do not touch it.
    store_ = std::make_unique<Storage>(std::move(back), nullptr);
  }

  MemBackend* back_;
  std::unique_ptr<Storage> store_;
};

TEST_F(AuthStorageTest, PassesThroughByMethodName) {
  std::unique_ptr<Auther> got;
  EXPECT_EQ(store_->Get("proxy", got), errors::ErrNotExist);
  ASSERT_NE(got, nullptr) << "the empty record of the named kind comes with the error";
  EXPECT_EQ(got->Method(), "proxy");

  EXPECT_EQ(store_->Get("ldap", got), errors::ErrInvalidAuthMethod);
  EXPECT_EQ(got, nullptr);

  ProxyAuth proxy;
  proxy.Header = "X-Remote-User";
  ASSERT_TRUE(store_->Save(proxy).ok());
  EXPECT_EQ(back_->stored, R"({"header":"X-Remote-User"})");
  ASSERT_TRUE(store_->Get("proxy", got).ok());
  EXPECT_EQ(static_cast<ProxyAuth&>(*got).Header, "X-Remote-User");

  // Switching the method keeps only the keys the new kind shares: none here.
  ASSERT_TRUE(store_->Get("password", got).ok());
  // The stored text has only "header", which JSONAuth ignores, so ReCaptcha stays null.
  EXPECT_EQ(static_cast<JSONAuth&>(*got).ReCaptcha, nullptr);
}

}  // namespace
}  // namespace quenlow::auth
