/*
 * Checks how user records are saved, found, changed and deleted through usersBackend, and how long
 * decoded users are remembered between reads. The fixture puts one backend on the inherited db_;
 * Add writes through it and Stored reads back by id, so expectations test the stored record and
 * not the caller's struct. Later tests open a second backend on the same db_, so that a write
 * arrives through a different handle than the one that reads. Literal ids such as 1 and 2 hold
 * only because a test starts with an empty database.
 */
#include "backend/storage/database/users_backend.h"

#include <gtest/gtest.h>

#include "backend/errors/errors.h"
#include "backend/storage/database/test_util.h"
#include "backend/users/password.h"

namespace quenlow::database {
namespace {

using users::ByID;
using users::ByName;
using users::User;

class UsersBackendTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since the backend is built on its db_.
    DatabaseTest::SetUp();
    back_ = std::make_unique<usersBackend>(db_);
  }

  // Save works on the local user in place, so the returned value carries the assigned ID and the
  // password hash instead of the plain text. A failed save is recorded but does not stop the test.
  User Add(const std::string& name, const std::string& password = "pw") {
    User u;
    u.Username = name;
    u.Password = password;
    EXPECT_TRUE(back_->Save(u).ok()) << name;
    return u;
  }
  // A failed lookup is recorded and yields a default User, so the caller's expectations still run
  // without dereferencing an error.
  User Stored(uint64_t id) {
    Result<User> u = back_->GetBy(ByID(id));
    EXPECT_TRUE(u.ok()) << u.error().message();
    return u.ok() ? *u : User{};
  }

  std::unique_ptr<usersBackend> back_;
};

TEST_F(UsersBackendTest, IdsAndNames) {
  EXPECT_EQ(Add("alice").ID, 1u);
  EXPECT_EQ(Add("bob").ID, 2u);
  // Deleting the newest user does not hand his id back: carol gets 3, not 2.
  EXPECT_TRUE(back_->DeleteByID(2).ok());
  EXPECT_EQ(Add("carol").ID, 3u);

  User dup;
  dup.Username = "alice";
  dup.Password = "other";
  EXPECT_EQ(back_->Save(dup), errors::ErrExist);
  EXPECT_EQ(dup.ID, 4u);  // drawn, then the save failed as a whole
  // The password was hashed in the caller's struct before the save failed, while alice's stored
  // record keeps her own hash.
  EXPECT_TRUE(users::CheckPwd("other", dup.Password));
  EXPECT_TRUE(users::CheckPwd("pw", Stored(1).Password));
  // The failed save rolled its id draw back with everything else, so 4 is drawn a second time.
  EXPECT_EQ(Add("dave").ID, 4u);

  Result<std::vector<User>> all = back_->Gets();
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const User& u : *all) names.push_back(u.Username);
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "carol", "dave"}));
}

TEST_F(UsersBackendTest, Lookups) {
  Add("alice");
  struct Case {
    const char* name;
    users::Identifier id;
    // A default Error is ok() and stands for an expected success.
    Error want;
  };
  const Case cases[] = {
      {"by name", ByName("alice"), Error()},
      {"by id", ByID(1), Error()},
      {"unknown name", ByName("bob"), errors::ErrNotExist},
      {"unknown id", ByID(2), errors::ErrNotExist},
      {"no identifier", users::Identifier(), errors::ErrInvalidDataType},
  };
  for (const Case& c : cases) {
    Result<User> u = back_->GetBy(c.id);
    if (!c.want.ok()) {
      EXPECT_EQ(u.error(), c.want) << c.name;
    } else {
      ASSERT_TRUE(u.ok()) << c.name << ": " << u.error().message();
      EXPECT_EQ(u->Username, "alice");
      // The backend leaves the file tree unset; a user obtained through users::Storage has one.
      EXPECT_EQ(u->Fs, nullptr);
    }
  }
  // The two deletes report a missing user differently: by id the record store's own error comes
  // through, by name it is errors::ErrNotExist.
  EXPECT_EQ(back_->DeleteByID(7), recordstore::ErrNotFound);
  EXPECT_EQ(back_->DeleteByID(7).message(), "not found");
  EXPECT_EQ(back_->DeleteByUsername("bob"), errors::ErrNotExist);
  EXPECT_TRUE(back_->DeleteByUsername("alice").ok());
  // The loop above read alice under both identifiers, so a copy remembered under either one would
  // show here.
  EXPECT_EQ(back_->GetBy(ByName("alice")).error(), errors::ErrNotExist);
  EXPECT_EQ(back_->GetBy(ByID(1)).error(), errors::ErrNotExist);
}

TEST_F(UsersBackendTest, EmptyDatabase) {
  Result<std::vector<User>> all = back_->Gets();
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_TRUE(all->empty());
}

TEST_F(UsersBackendTest, SaveRefusesAnUnhashablePassword) {
  User u;
  u.Username = "long";
  // One byte over the 72 that bcrypt accepts. Hashing comes before the id draw, so a refusal
  // leaves both the password and the zero ID of the caller's struct as they were.
  u.Password = std::string(73, 'p');
  Error err = back_->Save(u);
  EXPECT_EQ(err.message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(u.Password, std::string(73, 'p'));
  EXPECT_EQ(u.ID, 0u);
  EXPECT_EQ(back_->GetBy(ByName("long")).error(), errors::ErrNotExist);
}

TEST_F(UsersBackendTest, UpdateByFieldNames) {
  User a = Add("alice");
  Add("bob");
  User change = a;
  change.Username = "eve";
  change.Scope = "/home/a";
  change.Locale = "fr";
  change.ViewMode = "mosaic";
  change.Password = "not a hash";
  // Only the listed fields reach the record; the changed name, view mode and password in the same
  // struct are ignored.
  ASSERT_TRUE(back_->Update(change, {"Scope", "Locale"}).ok());
  User got = Stored(1);
  EXPECT_EQ(got.Scope, "/home/a");
  EXPECT_EQ(got.Locale, "fr");
  EXPECT_EQ(got.Username, "alice");
  EXPECT_EQ(got.ViewMode, "");
  EXPECT_EQ(got.Password, a.Password);

  // The loop stops at the first bad name; earlier fields stay written.
  change.Scope = "/second";
  change.Locale = "de";
  // Scope precedes the bad name and is written; Locale follows it, so "de" never arrives and "fr"
  // remains.
  Error err = back_->Update(change, {"Scope", "Fs2", "Locale"});
  EXPECT_EQ(err.message(), "invalid field: Fs2");
  got = Stored(1);
  EXPECT_EQ(got.Scope, "/second");
  EXPECT_EQ(got.Locale, "fr");

  // Passwords are stored as handed; members without a JSON form are members all the same.
  ASSERT_TRUE(back_->Update(change, {"Password", "Fs"}).ok());
  EXPECT_EQ(Stored(1).Password, "not a hash");

  User other = change;
  other.ID = 9;
  EXPECT_EQ(back_->Update(other, {"Scope"}), errors::ErrNotExist);
  // With a field list, a zero ID counts as no id at all and gets a different error from an id
  // without a record, such as 9.
  other.ID = 0;
  EXPECT_EQ(back_->Update(other, {"Scope"}).message(), "missing struct tag id or ID field");
  other = change;
  other.Username = "bob";
  // A name clash in a field update surfaces as the record store's error, whereas a whole-record
  // update reports errors::ErrExist.
  EXPECT_EQ(back_->Update(other, {"Username"}), recordstore::ErrAlreadyExists);
}

TEST_F(UsersBackendTest, UpdateWholeRecord) {
  User a = Add("alice");
  Add("bob");
  User change = a;
  change.Scope = "/x";
  // Must come back byte for byte: an update does not hash what it is given.
  change.Password = "$2a$10$exactlythesebytes";
  ASSERT_TRUE(back_->Update(change, {}).ok());
  User got = Stored(1);
  EXPECT_EQ(got.Password, "$2a$10$exactlythesebytes");
  EXPECT_EQ(got.Scope, "/x");
  change.Username = "bob";
  EXPECT_EQ(back_->Update(change, {}), errors::ErrExist);
  EXPECT_EQ(Stored(1).Username, "alice");
}

TEST_F(UsersBackendTest, UpdateWholeRecordNeverCreatesAUser) {
  Add("alice");
  // An empty field list writes the whole record, which must not turn into an insert, either for an
  // unused id (99) or for an unset one (0).
  for (uint64_t id : {uint64_t{99}, uint64_t{0}}) {
    User ghost;
    ghost.ID = id;
    ghost.Username = "ghost";
    ghost.Password = "$2a$10$exactlythesebytes";
    EXPECT_EQ(back_->Update(ghost, {}), errors::ErrNotExist) << id;
  }
  EXPECT_EQ(back_->GetBy(ByName("ghost")).error(), errors::ErrNotExist);
  Result<std::vector<User>> all = back_->Gets();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
}

// Through the users store, as the user handlers use it.
TEST_F(UsersBackendTest, PlainPasswordSurvivesAnUpdateOfTheRecordAsRead) {
  std::unique_ptr<users::Storage> store = users::NewStorage(std::make_unique<usersBackend>(db_));
  User u;
  u.Username = "alice";
  u.Password = "s3cret";
  ASSERT_TRUE(store->Save(u).ok());
  Result<User> read = store->Get("/srv", ByName("alice"));
  ASSERT_TRUE(read.ok());
  // The record as read holds the hash. Hashing it again on the way back would make "s3cret" stop
  // matching.
  ASSERT_TRUE(store->Update(*read, {}).ok());
  Result<User> again = store->Get("/srv", ByID(u.ID));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(users::CheckPwd("s3cret", again->Password));
  EXPECT_EQ(again->Password, u.Password);
  EXPECT_NE(store->LastUpdate(u.ID), 0);
}

// GetBy keeps users it decoded; every write, through any handle, must show on the next GetBy,
// by id and by name, including a change of the same length, one back to earlier bytes and more
// versions than are kept.
TEST_F(UsersBackendTest, EveryStoredChangeShowsOnTheNextGet) {
  usersBackend other(db_);
  User u = Add("alice");
  // Makes back_ decode and keep the first version, so the steps below start with something that
  // can go stale.
  ASSERT_EQ(Stored(u.ID).Scope, "");
  struct Step {
    const char* scope;
    const char* name;
    std::vector<std::string> fields;
  };
  // The scope goes from "/a" to "/b" at equal length and back to "/a"; then the user is renamed by
  // a field update and renamed back by a whole-record one.
  const Step steps[] = {
      {"/a", "alice", {}},           {"/b", "alice", {"Scope"}}, {"/a", "alice", {}},
      {"/a", "carol", {"Username"}}, {"/a", "alice", {}},
  };
  for (const Step& step : steps) {
    const std::string before = u.Username;
    u.Scope = step.scope;
    u.Username = step.name;
    ASSERT_TRUE(other.Update(u, step.fields).ok()) << step.scope << " " << step.name;
    EXPECT_EQ(Stored(u.ID).Scope, step.scope);
    Result<User> by_name = back_->GetBy(ByName(step.name));
    ASSERT_TRUE(by_name.ok()) << step.name;
    EXPECT_EQ(by_name->Scope, step.scope);
    // After a rename the old name must stop resolving, even though back_ may have answered it a
    // step earlier.
    if (before != step.name) {
      EXPECT_EQ(back_->GetBy(ByName(before)).error(), errors::ErrNotExist);
    }
  }
  for (int i = 0; i < 150; ++i) {
    u.Scope = "/v" + std::to_string(i);
    ASSERT_TRUE(other.Update(u, {"Scope"}).ok());
    // Reading after each write makes back_ decode all 150 versions, enough to push out older ones.
    ASSERT_EQ(Stored(u.ID).Scope, u.Scope);
  }
  ASSERT_TRUE(other.DeleteByID(u.ID).ok());
  EXPECT_EQ(back_->GetBy(ByID(u.ID)).error(), errors::ErrNotExist);
}

// Users are remembered by the identifier asked for, while nothing is committed; after a commit of
// anything the next read looks at the record again (the same object while its bytes are
// unchanged), so a name that passes to another user is never answered with the old one.
TEST_F(UsersBackendTest, RememberedUsersLastUntilTheNextCommit) {
  usersBackend other(db_);
  User alice = Add("alice");
  auto by_id = back_->GetShared(ByID(alice.ID));
  ASSERT_TRUE(by_id.ok());
  auto by_name = back_->GetShared(ByName("alice"));
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(by_name->get(), by_id->get());
  EXPECT_EQ(back_->GetShared(ByID(alice.ID))->get(), by_id->get());

  // A commit that leaves the user alone still forces a fresh look at the record, but unchanged
  // bytes must lead to the same object.
  ASSERT_TRUE(db_->Set("config", "unrelated", std::string("x")).ok());
  EXPECT_EQ(back_->GetShared(ByName("alice"))->get(), by_id->get()) << "same bytes, same object";

  alice.Username = "carol";
  ASSERT_TRUE(other.Update(alice, {"Username"}).ok());
  EXPECT_EQ(back_->GetShared(ByName("alice")).error(), errors::ErrNotExist);
  // The freed name now belongs to a second user with a new id, while the first id must still lead
  // to the renamed one.
  User second = Add("alice");
  auto now = back_->GetShared(ByName("alice"));
  ASSERT_TRUE(now.ok());
  EXPECT_EQ((*now)->ID, second.ID);
  EXPECT_EQ((*back_->GetShared(ByID(alice.ID)))->Username, "carol");
  EXPECT_EQ((*by_id)->Username, "alice") << "a shared user never changes under its holder";
}

// The store hands every caller the same user object (with his file tree) while the stored
// record and the base scope stay the same; any change, through any handle, gives a new one.
TEST_F(UsersBackendTest, SharedUsersFollowTheStoredRecord) {
  users::Storage store(std::make_unique<usersBackend>(db_));
  usersBackend other(db_);
  User u = Add("alice");
  u.Scope = "/a";
  ASSERT_TRUE(other.Update(u, {"Scope"}).ok());

  auto first = store.Shared("/srv", ByID(u.ID));
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_NE((*first)->Fs, nullptr);
  // The real path joins base scope, user scope and request path: "/srv", "/a" and "/x".
  EXPECT_EQ((*first)->Fs->RealPath("/x").value(), "/srv/a/x");
  auto again = store.Shared("/srv", ByName("alice"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());

  // The file tree depends on the base scope, so the same record under another base needs its own
  // user object.
  auto elsewhere = store.Shared("/other", ByID(u.ID));
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ((*elsewhere)->Fs->RealPath("/x").value(), "/other/a/x");

  u.Scope = "/b";
  ASSERT_TRUE(other.Update(u, {"Scope"}).ok());
  auto changed = store.Shared("/srv", ByID(u.ID));
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->Scope, "/b");
  EXPECT_EQ((*first)->Scope, "/a") << "a request's user never changes under it";

  ASSERT_TRUE(other.DeleteByID(u.ID).ok());
  EXPECT_EQ(store.Shared("/srv", ByID(u.ID)).error(), errors::ErrNotExist);
}

}  // namespace
}  // namespace quenlow::database
