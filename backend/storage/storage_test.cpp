/*
 * Builds the aggregate over four stub backends and asks each store one question. The stubs keep no
 * state, so an answer comes either from a stub's fixed reply or from the facade in front of it.
 * The test also checks by pointer that the login-method store shares the users store instead of
 * having one of its own.
 */
#include "backend/storage/storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/auth/methods.h"
#include "backend/errors/errors.h"

namespace quenlow::storage {
namespace {

// Backends that hold nothing: the aggregate only has to route each call to its own store.
class EmptyUsers final : public users::StorageBackend {
 public:
  Error DeleteByID(uint64_t) override { return errors::ErrNotExist; }
  Error DeleteByUsername(std::string_view) override { return errors::ErrNotExist; }
  Result<users::User> GetBy(const users::Identifier&) override { return errors::ErrNotExist; }
  Result<std::vector<users::User>> Gets() override { return std::vector<users::User>{}; }
  // The id goes back through the reference, as the interface's Save promises its caller.
  Error Save(users::User& u) override {
    u.ID = 7;
    return {};
  }
  Error Update(const users::User&, const std::vector<std::string>&) override { return {}; }
};

class EmptyShare final : public share::StorageBackend {
 public:
  Result<std::vector<share::Link>> All() override { return std::vector<share::Link>{}; }
  Error Delete(std::string_view) override { return {}; }
  Result<std::vector<share::Link>> FindByUserID(uint64_t) override { return errors::ErrNotExist; }
  Result<share::Link> GetByHash(std::string_view) override { return errors::ErrNotExist; }
  Result<share::Link> GetPermanent(std::string_view, uint64_t) override {
    return errors::ErrNotExist;
  }
  Result<std::vector<share::Link>> Gets(std::string_view, uint64_t) override {
    return errors::ErrNotExist;
  }
  Error Save(const share::Link&) override { return {}; }
};

class EmptySettings final : public settings::StorageBackend {
 public:
  Error Get(settings::Settings& out) override {
    out = settings::Settings();
    return {};
  }
  // Resets out before it reports that nothing is stored, so a caller that goes on after
  // ErrNotExist holds default values, not leftovers.
  Error GetServer(settings::Server& out) override {
    out = settings::Server();
    return errors::ErrNotExist;
  }
  Error Save(const settings::Settings&) override { return {}; }
  Error SaveServer(const settings::Server&) override { return {}; }
};

class EmptyAuth final : public auth::StorageBackend {
 public:
  // Reports two things at once: out receives a new method object of the requested kind, and
  // ErrNotExist says that nothing is stored for it. A name that NewAuther refuses returns that
  // error instead and leaves out untouched.
  Error Get(std::string_view method, std::unique_ptr<auth::Auther>& out) override {
    Result<std::unique_ptr<auth::Auther>> a = auth::NewAuther(method);
    if (!a.ok()) return a.error();
    out = std::move(*a);
    return errors::ErrNotExist;
  }
  Error Save(const auth::Auther&) override { return {}; }
};

TEST(StorageTest, FromBackendsBuildsTheFourStores) {
  Storage s = FromBackends(std::make_unique<EmptyUsers>(), std::make_unique<EmptyShare>(),
                           std::make_unique<EmptySettings>(), std::make_unique<EmptyAuth>());
  ASSERT_NE(s.Users, nullptr);
  ASSERT_NE(s.Share, nullptr);
  ASSERT_NE(s.Auth, nullptr);
  ASSERT_NE(s.Settings, nullptr);
  EXPECT_EQ(s.Auth->users(), s.Users) << "the login-method store holds the users store";
  // Users is declared as the interface, so the cast is what shows that FromBackends put the plain
  // users store there.
  EXPECT_NE(dynamic_cast<users::Storage*>(s.Users.get()), nullptr);

  // Each store answers through its own facade rules.
  EXPECT_EQ(s.Users->Delete(users::ByID(1)), errors::ErrRootUserDeletion);
  EXPECT_EQ(s.Share->GetByHash("abcdefgh").error(), errors::ErrNotExist);
  Result<settings::Settings> got = s.Settings->Get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Server.UserHomeBasePath, "/users");
  std::unique_ptr<auth::Auther> method;
  // Both results matter: the error passes through the store, and the object made by the stub still
  // reaches the caller.
  EXPECT_EQ(s.Auth->Get("noauth", method), errors::ErrNotExist);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->Method(), "noauth");
}

}  // namespace
}  // namespace quenlow::storage
