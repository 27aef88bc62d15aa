/*
 * Tests the users store over a map-based backend that logs the calls it receives, so a test can
 * check both the store's answer and what was asked of the backend to get it. The fixture keeps a
 * raw pointer to that backend for setting up users and forcing failures, and a settable clock for
 * exact update times. A last test runs updates and reads from several threads over a backend
 * without state.
 */
#include "backend/users/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/users/password.h"
#include "platform/crypto/bcrypt.h"
#include "platform/fs/os_fs.h"
#include "platform/log/log.h"

namespace quenlow::users {
namespace {

using ::testing::ElementsAre;

// Keeps users in a map, as the database backend keeps them in its file, and records which
// operations the store asked for. It hashes at the lowest cost to keep the tests quick.
class MemBackend final : public StorageBackend {
 public:
  Error DeleteByID(uint64_t id) override {
    calls.push_back("DeleteByID " + std::to_string(id));
    // This error is deliberately not ErrNotExist, so a test can tell that the store passes the
    // backend's own error on.
    if (users.erase(id) == 0) return Error::New("not found");
    return {};
  }
  Error DeleteByUsername(std::string_view name) override {
    calls.push_back("DeleteByUsername " + std::string(name));
    for (auto it = users.begin(); it != users.end(); ++it) {
      if (it->second.Username == name) {
        users.erase(it);
        return {};
      }
    }
    return errors::ErrNotExist;
  }
  Result<User> GetBy(const Identifier& id) override {
    calls.push_back("GetBy");
    // A forced failure comes before the lookup, so it also hides users that exist.
    if (!fail.ok()) return fail;
    for (const auto& [key, user] : users) {
      if (std::get_if<uint64_t>(&id) != nullptr && key == std::get<uint64_t>(id)) return user;
      if (std::get_if<std::string>(&id) != nullptr && user.Username == std::get<std::string>(id)) {
        return user;
      }
    }
    if (std::holds_alternative<std::monostate>(id)) return errors::ErrInvalidDataType;
    return errors::ErrNotExist;
  }
  Result<std::vector<User>> Gets() override {
    calls.push_back("Gets");
    if (!fail.ok()) return fail;
    std::vector<User> out;
    for (const auto& [key, user] : users) out.push_back(user);
    return out;
  }
  Error Save(User& user) override {
    calls.push_back("Save " + user.Username);
    Result<std::string> hash = crypto::BcryptHash(user.Password, crypto::kBcryptMinCost);
    if (!hash.ok()) return hash.error();
    user.Password = *hash;
    // The id is drawn before the name check because the check skips the user's own record by id. A
    // refused save has therefore already changed the caller's password and id, though nothing is
    // stored.
    if (user.ID == 0) user.ID = ++counter;
    for (const auto& [key, other] : users) {
      if (key != user.ID && other.Username == user.Username) return errors::ErrExist;
    }
    // The tree is dropped from the stored copy only; the caller's user keeps the one that the
    // store gave him.
    User stored = user;
    stored.Fs = nullptr;
    users[user.ID] = std::move(stored);
    return {};
  }
  Error Update(const User& user, const std::vector<std::string>& fields) override {
    calls.push_back("Update " + user.Username);
    if (!fail.ok()) return fail;
    if (fields.empty()) {
      users[user.ID] = user;
      return {};
    }
    // Fields are copied one after another, so those before an unknown name stay written when the
    // error is returned.
    for (const std::string& name : fields) {
      if (!User::JsonTable().CopyField(name, user, users[user.ID])) {
        return Error::New("invalid field: " + name);
      }
    }
    return {};
  }

  std::map<uint64_t, User> users;
  uint64_t counter = 0;
  std::vector<std::string> calls;
  Error fail;  // returned by lookups and updates when set
};

class UsersStorageTest : public ::testing::Test {
 protected:
  UsersStorageTest() {
    auto back = std::make_unique<MemBackend>();
    // The store takes ownership in the next line; this pointer stays valid for as long as store_
    // lives.
    back_ = back.get();
    // The clock reads now_ at each call, so a test moves time on by changing the member.
    store_ = std::make_unique<Storage>(std::move(back), [this] { return now_; });
  }

  // Saves users with ids 1, 2, 3 straight into the backend.
  void AddUsers() {
    for (const char* name : {"admin", "bob", "carol"}) {
      User u;
      u.Username = name;
      u.Password = "pw";
      u.Scope = std::string("users/") + name;
      ASSERT_TRUE(back_->Save(u).ok());
    }
    // The calls made by the setup are forgotten, so that a test sees only its own.
    back_->calls.clear();
  }

  static std::string Root(const User& u) {
    auto* os = dynamic_cast<fs::OsFs*>(u.Fs.get());
    return os == nullptr ? "<none>" : os->root();
  }

  MemBackend* back_;
  std::unique_ptr<Storage> store_;
  int64_t now_ = 1700000000;
};

// The cases run in order on one backend and their deletions last: bob goes by id and carol by
// name, which leaves admin alone for the checks after the loop.
TEST_F(UsersStorageTest, DeleteRefusesUserOneAndRoutesTheRest) {
  AddUsers();
  struct Case {
    const char* what;
    Identifier id;
    Error want;                      // compared by identity
    std::vector<std::string> calls;  // what the backend was asked
  } cases[] = {
      {"id 1", ByID(1), errors::ErrRootUserDeletion, {}},
      {"name of id 1", ByName("admin"), errors::ErrRootUserDeletion, {"GetBy"}},
      {"unknown name", ByName("nobody"), errors::ErrNotExist, {"GetBy"}},
      {"no identifier", Identifier(), errors::ErrInvalidDataType, {}},
      {"id 2", ByID(2), Error(), {"DeleteByID 2"}},
      {"name carol", ByName("carol"), Error(), {"GetBy", "DeleteByUsername carol"}},
  };
  for (auto& c : cases) {
    // Cleared for each case, so an empty expected list proves that the store refused without
    // asking the backend. For "admin" the single GetBy shows that the name was looked up and no
    // deletion followed.
    back_->calls.clear();
    EXPECT_EQ(store_->Delete(c.id), c.want) << c.what;
    EXPECT_EQ(back_->calls, c.calls) << c.what;
  }
  EXPECT_EQ(store_->Delete(ByID(1)).message(), "user with id 1 can't be deleted");
  EXPECT_EQ(back_->users.size(), 1u);
  EXPECT_EQ(back_->users.begin()->second.Username, "admin");
  // A missing id is the backend's own error, passed on unchanged.
  EXPECT_EQ(store_->Delete(ByID(7)).message(), "not found");
}

TEST_F(UsersStorageTest, GetAndGetsGiveFileTreesUnderTheBaseScope) {
  AddUsers();
  Result<User> bob = store_->Get("/srv", ByName("bob"));
  ASSERT_TRUE(bob.ok()) << bob.error().message();
  EXPECT_EQ(bob->ID, 2u);
  // The base scope "/srv" is joined with bob's scope "users/bob"; the lookup of carol below uses
  // another base, which shows that the root follows the caller's argument.
  EXPECT_EQ(Root(*bob), "/srv/users/bob");
  Result<User> by_id = store_->Get("/data", ByID(3));
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ(Root(*by_id), "/data/users/carol");

  Result<std::vector<User>> all = store_->Gets("/srv");
  ASSERT_TRUE(all.ok());
  std::vector<std::string> roots;
  for (const User& u : *all) roots.push_back(Root(u));
  // The order is that of the ids, since the backend's map is sorted by them.
  EXPECT_THAT(roots, ElementsAre("/srv/users/admin", "/srv/users/bob", "/srv/users/carol"));

  EXPECT_EQ(store_->Get("/srv", ByName("nobody")).error(), errors::ErrNotExist);
  EXPECT_EQ(store_->Get("/srv", Identifier()).error(), errors::ErrInvalidDataType);
  // From here on each lookup fails, and both reads must return this very error.
  back_->fail = Error::New("disk on fire");
  EXPECT_EQ(store_->Get("/srv", ByID(1)).error(), back_->fail);
  EXPECT_EQ(store_->Gets("/srv").error(), back_->fail);
}

TEST_F(UsersStorageTest, SaveHashesAssignsTheIdAndLogs) {
  log::Capture capture;
  User ann;
  ann.Username = "ann";
  ann.Password = "secret";
  ASSERT_TRUE(store_->Save(ann).ok());
  EXPECT_EQ(ann.ID, 1u);
  EXPECT_TRUE(CheckPwd("secret", ann.Password));
  // Save cleans with an empty base scope and ann has no scope of her own, which puts her tree at
  // the root.
  EXPECT_EQ(Root(ann), "/");
  EXPECT_THAT(capture.Messages(), ElementsAre("Saving new user: ann"));

  User twin;
  twin.Username = "ann";
  // The twin draws id 2 and then meets ann's name under id 1, so the save is refused.
  EXPECT_EQ(store_->Save(twin), errors::ErrExist);
  EXPECT_EQ(store_->LastUpdate(1), 0) << "Save does not count as an update";
}

TEST_F(UsersStorageTest, LastUpdateFollowsSuccessfulUpdatesOnly) {
  AddUsers();
  EXPECT_EQ(store_->LastUpdate(2), 0);

  Result<User> bob = store_->Get("/srv", ByID(2));
  ASSERT_TRUE(bob.ok());
  bob->Locale = "fr";
  ASSERT_TRUE(store_->Update(*bob, {"Locale"}).ok());
  EXPECT_EQ(store_->LastUpdate(2), now_);
  EXPECT_EQ(back_->users[2].Locale, "fr");

  // The clock moves to 1700000005 before the failing update; had the store recorded the time
  // anyway, the check below would see that value and not 1700000000.
  now_ += 5;
  back_->fail = Error::New("disk on fire");
  EXPECT_EQ(store_->Update(*bob, {}), back_->fail);
  EXPECT_EQ(store_->LastUpdate(2), now_ - 5) << "a failed update leaves the time alone";

  back_->fail = Error();
  // An unknown field is refused by the backend itself, after the forced failure has been lifted.
  EXPECT_EQ(store_->Update(*bob, {"Fs2"}).message(), "invalid field: Fs2");
  ASSERT_TRUE(store_->Update(*bob, {}).ok());
  EXPECT_EQ(store_->LastUpdate(2), now_);
  // The entries are kept by user, so bob's updates leave carol at 0.
  EXPECT_EQ(store_->LastUpdate(3), 0);

  ASSERT_TRUE(store_->Delete(ByID(2)).ok());
  EXPECT_EQ(store_->LastUpdate(2), now_) << "deletion keeps the entry";
}

TEST_F(UsersStorageTest, UpdateStoresThePasswordAsCarried) {
  AddUsers();
  Result<User> bob = store_->Get("", ByID(2));
  ASSERT_TRUE(bob.ok());
  // The user read from the store carries the hash, not "pw". If Update hashed it again, the stored
  // text would differ and "pw" would no longer match.
  const std::string hash = bob->Password;
  ASSERT_TRUE(store_->Update(*bob, {}).ok());
  EXPECT_EQ(back_->users[2].Password, hash);
  EXPECT_TRUE(CheckPwd("pw", back_->users[2].Password));
}

// Accepts every update and holds nothing, so that it is safe from any thread.
class AcceptingBackend final : public StorageBackend {
 public:
  Error DeleteByID(uint64_t) override { return {}; }
  Error DeleteByUsername(std::string_view) override { return {}; }
  Result<User> GetBy(const Identifier&) override { return errors::ErrNotExist; }
  Result<std::vector<User>> Gets() override { return std::vector<User>{}; }
  Error Save(User&) override { return {}; }
  Error Update(const User&, const std::vector<std::string>&) override { return {}; }
};

TEST(UsersStorageConcurrencyTest, UpdatesAndReadsFromManyThreads) {
  // With the clock fixed at 42, a reader can see only 0, before the first update of an id, or 42.
  Storage store(std::make_unique<AcceptingBackend>(), [] { return int64_t{42}; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        // Walks through the ids 1 to 4 from a different start in each thread: thread 1 begins 2,
        // 3, 4, 1. Even threads write and odd ones read, so both kinds meet on the same entries.
        const uint64_t id = 1 + (t + i) % 4;
        if (t % 2 == 0) {
          User u;
          u.ID = id;
          EXPECT_TRUE(store.Update(u, {"Locale"}).ok());
        } else {
          const int64_t seen = store.LastUpdate(id);
          EXPECT_TRUE(seen == 0 || seen == 42) << seen;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Both writers pass over each id many times, so once the threads are joined no entry may still
  // be 0.
  for (uint64_t id = 1; id <= 4; ++id) EXPECT_EQ(store.LastUpdate(id), 42);
}

}  // namespace
}  // namespace quenlow::users
