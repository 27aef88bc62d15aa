/*
 * Exercises the record store through its public calls and then checks what they left in the file.
 * Each test starts on a new file in its own directory. The calls go through the open store, while
 * the expected layout is compared with a listing that a separate page reader makes from the file's
 * path, so a wrong index entry shows even where lookups still work. Refused writes are checked by
 * listing the file before and after and expecting equal lines. Where a state cannot be reached
 * through the store, such as a foreign codec or a broken record, a helper puts it straight into
 * the key-value file.
 */
#include "backend/storage/recordstore/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/share/link.h"
#include "backend/storage/kvfile/errors.h"
#include "backend/storage/recordstore/page_reader_test_util.h"
#include "backend/users/user.h"

namespace quenlow::recordstore {
namespace {

using share::Link;
using testing::PageReader;
using users::User;

// Owns one store on one file. The store holds the file's lock while open, so a test that opens the
// file a second time, or removes it, must reset store_ first.
class StoreTest : public ::testing::Test {
 protected:
  // The process id and the test's name make up the directory name, so tests running side by side
  // in several processes do not share a file. A new test in this fixture needs only a distinct
  // name.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("recordstore-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "db").string();
    Reopen();
  }
  // The store goes first, so that the file is closed before its directory is removed.
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The old store must be released before Open: assigning over it would keep its lock held during
  // the call, and Open would run into its timeout. A failed assertion leaves only this function,
  // with store_ null.
  void Reopen() {
    store_.reset();
    auto s = Store::Open(path_, {.no_sync = true});
    ASSERT_TRUE(s.ok()) << s.error().message();
    store_ = std::move(*s);
  }

  // Returns the user as Save left it, with the id drawn from the counter. EXPECT is used since
  // ASSERT cannot stand in a function that returns a value.
  User NewUser(const std::string& name) {
    User u;
    u.Username = name;
    EXPECT_TRUE(store_->Save(u).ok()) << name;
    return u;
  }
  // The hash is the link's id and there is no counter for links, so hash must not be empty. Saving
  // a hash again replaces the earlier link.
  Link NewLink(const std::string& hash, const std::string& path, uint64_t user = 1,
               int64_t expire = 0) {
    Link l;
    l.Hash = hash;
    l.Path = path;
    l.UserID = user;
    l.Expire = expire;
    EXPECT_TRUE(store_->Save(l).ok()) << hash;
    return l;
  }

  // One line per bucket, ending in a slash, and one per entry, as in "User/" and
  // "User/__kesto_metadata/codec = json".
  std::vector<std::string> Lines() { return PageReader(path_).Lines(); }
  // The entries under one bucket path, without the path.
  std::vector<std::string> Under(const std::string& prefix) {
    // A line equal to the prefix is the bucket itself and is dropped, so an existing bucket
    // without content gives an empty list, the same as a missing one. With a prefix ending in " =
    // " what remains is the value.
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      if (l.starts_with(prefix) && l.size() > prefix.size()) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
  // Writes straight into the file, below the record store.
  void Raw(const std::vector<std::string>& buckets, const std::string& key,
           const std::string& value) {
    // Walks down from the top-level bucket buckets[0], creating what is missing, and puts the
    // entry in the last one, all in one transaction. The list must hold at least one name. No
    // index, counter or codec entry is written along with it.
    Error err = store_->kv().Update([&](kvfile::Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists(buckets[0]);
      if (!b.ok()) return b.error();
      kvfile::Bucket* at = *b;
      for (size_t i = 1; i < buckets.size(); ++i) {
        auto next = at->CreateBucketIfNotExists(buckets[i]);
        if (!next.ok()) return next.error();
        at = *next;
      }
      return at->Put(key, value);
    });
    ASSERT_TRUE(err.ok()) << err.message();
  }

  std::filesystem::path dir_;
  std::string path_;
  // Null while the file is released; the helpers that save or write need it open.
  std::unique_ptr<Store> store_;
};

// The listed form of an id key: eight bytes, highest first, so Id(3) is seven zero bytes and a 3.
// The one-byte parameter limits it to ids up to 255.
std::string Id(uint8_t n) { return PageReader::Show(std::string(7, '\0') + char(n)); }

// An absent or empty version is filled in on open, while one with content stays as it is, even
// when it is older or not JSON.
TEST_F(StoreTest, VersionOnOpen) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no entry
    const char* want;
  };
  const Case cases[] = {
      {"missing", nullptr, "\"2.0.0\""},   {"empty value", "", "\"2.0.0\""},
      {"empty text", "\"\"", "\"2.0.0\""}, {"older version", "\"1.0.0\"", "\"1.0.0\""},
      {"not JSON", "garbage", "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new file, and the old one must be closed before it is removed.
    store_.reset();
    std::filesystem::remove(path_);
    Reopen();
    // Reopen has just written the version, so the case without an entry has to delete it again.
    if (c.stored == nullptr) {
      ASSERT_TRUE(store_->kv().Update(
          [](kvfile::Tx& tx) { return tx.Bucket("__kesto_db")->Delete("version"); }).ok());
    } else {
      Raw({"__kesto_db"}, "version", c.stored);
    }
    Reopen();
    EXPECT_EQ(Under("__kesto_db/version = "), std::vector<std::string>{c.want});
  }
}

TEST_F(StoreTest, IdsFromTheCounter) {
  User a = NewUser("a"), b = NewUser("b");
  EXPECT_EQ(a.ID, 1u);
  EXPECT_EQ(b.ID, 2u);
  // Deleting the latest user does not hand the id back: the counter stays at 2 and the next user
  // gets 3.
  EXPECT_TRUE(store_->Delete(b).ok());
  User c = NewUser("c");
  EXPECT_EQ(c.ID, 3u);
  EXPECT_EQ(Under("User/__kesto_metadata/IDcounter = "), std::vector<std::string>{Id(3)});

  // A given id is kept and leaves the counter alone.
  User five;
  five.ID = 5;
  five.Username = "five";
  ASSERT_TRUE(store_->Save(five).ok());
  EXPECT_EQ(five.ID, 5u);
  EXPECT_EQ(Under("User/__kesto_metadata/IDcounter = "), std::vector<std::string>{Id(3)});
  // The counter goes on from 3 to 4, although 5 is already stored.
  EXPECT_EQ(NewUser("d").ID, 4u);
  // Id 2 is absent because Delete took its index entry along with the record.
  std::vector<std::string> ids = Under("User/__kesto_index_ID/");
  EXPECT_EQ(ids, (std::vector<std::string>{Id(1) + " = " + Id(1), Id(3) + " = " + Id(3),
                                           Id(4) + " = " + Id(4), Id(5) + " = " + Id(5)}));
}

// The counter entry comes into being with the first drawn id; a bucket created for a record that
// brings its own id gets only the codec entry.
TEST_F(StoreTest, GivenIdOnNewBucketLeavesNoCounter) {
  User five;
  five.ID = 5;
  five.Username = "five";
  ASSERT_TRUE(store_->Save(five).ok());
  EXPECT_EQ(Under("User/__kesto_metadata/"), std::vector<std::string>{"codec = json"});
}

TEST_F(StoreTest, RenameMovesTheUniqueEntry) {
  User a = NewUser("alice");
  NewUser("bob");
  a.Username = "carol";
  ASSERT_TRUE(store_->Save(a).ok());
  User found;
  // The old name must stop leading to the record, or a later user could not take it.
  EXPECT_EQ(store_->One("Username", Value("alice"), found), ErrNotFound);
  ASSERT_TRUE(store_->One("Username", Value("carol"), found).ok());
  EXPECT_EQ(found.ID, a.ID);
  EXPECT_EQ(Under("User/__kesto_index_Username/"),
            (std::vector<std::string>{"bob = " + Id(2), "carol = " + Id(1)}));

  // From here on saves must fail as a whole, so the full listing is kept for comparison, records
  // and indexes included.
  std::vector<std::string> before = Lines();
  a.Username = "bob";
  EXPECT_EQ(store_->Save(a), ErrAlreadyExists);
  EXPECT_EQ(Lines(), before);
  // A new user with a taken name: nothing stored, the counter included; his drawn id stays.
  User again;
  // Two users exist, so the draw gives 3. The failed transaction takes the counter back to 2, but
  // the caller's object keeps the 3.
  again.Username = "bob";
  EXPECT_EQ(store_->Save(again), ErrAlreadyExists);
  EXPECT_EQ(again.ID, 3u);
  EXPECT_EQ(Lines(), before);
}

TEST_F(StoreTest, ListIndexFollowsThePath) {
  // An empty path is a zero value and gets no entry; the nested kesto__ids bucket is not there yet
  // either.
  Link l = NewLink("h1", "");
  EXPECT_EQ(Under("Link/__kesto_index_Path/"), std::vector<std::string>{});
  l.Path = "/a";
  ASSERT_TRUE(store_->Save(l).ok());
  // A list index keeps two entries per record: value, "__" and id lead to the id, and kesto__ids
  // leads from the id back to that entry's key. Both must move together when the value changes.
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"/a__h1 = h1", "kesto__ids/", "kesto__ids/h1 = /a__h1"}));
  l.Path = "/b";
  ASSERT_TRUE(store_->Save(l).ok());
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"/b__h1 = h1", "kesto__ids/", "kesto__ids/h1 = /b__h1"}));
  // Saved after h1 but listed before it, since entries with the same value are ordered by id.
  NewLink("h0", "/b");
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"/b__h0 = h0", "/b__h1 = h1", "kesto__ids/",
                                      "kesto__ids/h0 = /b__h0", "kesto__ids/h1 = /b__h1"}));
  // Saving an empty path removes both of h1's entries and leaves those of h0.
  l.Path = "";
  ASSERT_TRUE(store_->Save(l).ok());
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"/b__h0 = h0", "kesto__ids/", "kesto__ids/h0 = /b__h0"}));
}

// A value containing the separator is not taken for a shorter value.
TEST_F(StoreTest, ListIndexSeparatorInValues) {
  // The entry is "a__b__x", which also starts with "a__", the beginning of entries for the value
  // "a". Changing the path to "a" must still remove it.
  Link l = NewLink("x", "a__b");
  l.Path = "a";
  ASSERT_TRUE(store_->Save(l).ok());
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"a__x = x", "kesto__ids/", "kesto__ids/x = a__x"}));
  // The entry "a__b__y" sorts before "a__x", so a lookup of "a" that took the first key starting
  // with "a__" would return y instead of x.
  NewLink("y", "a__b");
  Link found;
  ASSERT_TRUE(store_->One("Path", Value("a"), found).ok());
  EXPECT_EQ(found.Hash, "x");
  ASSERT_TRUE(store_->One("Path", Value("a__b"), found).ok());
  EXPECT_EQ(found.Hash, "y");
  Link other;
  other.Hash = "z";
  other.Path = "a__x";  // its entry "a__x__z" starts like "a__"
  ASSERT_TRUE(store_->Save(other).ok());
  // What remains is "a__b__y" and "a__x__z". Both start with "a__", yet neither has the value "a",
  // so the lookup must find nothing.
  ASSERT_TRUE(store_->Delete(l).ok());
  EXPECT_EQ(store_->One("Path", Value("a"), found), ErrNotFound);
}

TEST_F(StoreTest, DeleteRemovesEveryIndexEntry) {
  User u = NewUser("alice");
  Link l = NewLink("h", "/docs");
  ASSERT_TRUE(store_->Delete(u).ok());
  ASSERT_TRUE(store_->Delete(l).ok());
  // Records and index entries are gone, while the buckets, the codec entries and the id counter
  // remain. The counter has to survive, or the id 1 would be drawn again. Only the list indexes of
  // Link have a kesto__ids bucket; the unique ones of User do without.
  std::vector<std::string> want = {
      "Link/",
      "Link/__kesto_index_Hash/",
      "Link/__kesto_index_Hash/kesto__ids/",
      "Link/__kesto_index_Path/",
      "Link/__kesto_index_Path/kesto__ids/",
      "Link/__kesto_metadata/",
      "Link/__kesto_metadata/codec = json",
      "User/",
      "User/__kesto_index_ID/",
      "User/__kesto_index_Username/",
      "User/__kesto_metadata/",
      "User/__kesto_metadata/IDcounter = " + Id(1),
      "User/__kesto_metadata/codec = json",
      "__kesto_db/",
      "__kesto_db/__kesto_metadata/",
      "__kesto_db/__kesto_metadata/codec = json",
      "__kesto_db/version = \"2.0.0\"",
  };
  EXPECT_EQ(Lines(), want);
  std::vector<std::string> before = Lines();
  EXPECT_EQ(store_->Delete(u), ErrNotFound);
  EXPECT_EQ(store_->Delete(l), ErrNotFound);
  EXPECT_EQ(Lines(), before);
}

TEST_F(StoreTest, MissingBucket) {
  Link l;
  l.Hash = "h";
  User u;
  u.ID = 1;
  // Each call takes another way to the missing bucket: conditions, the id key for Hash, a scan for
  // the unindexed Expire, then the writes. The id set on u matters, since a zero id would give
  // ErrNoID before the file is looked at.
  EXPECT_EQ(store_->SelectFirst({Eq("UserID", 1)}, l), ErrNotFound);
  EXPECT_EQ(store_->Select<Link>({}).error(), ErrNotFound);
  EXPECT_EQ(store_->One("Hash", Value("h"), l), ErrNotFound);
  EXPECT_EQ(store_->One("Expire", Value(0), l), ErrNotFound);
  EXPECT_EQ(store_->Delete(l), ErrNotFound);
  EXPECT_EQ(store_->UpdateField(u, "Scope", boost::json::value("/x")), ErrNotFound);
  int n = 0;
  EXPECT_EQ(store_->Get("config", "version", n), ErrNotFound);
  // All is the exception: it treats a missing bucket as an empty list, not as an error.
  auto all = store_->All<Link>();
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  // Neither the lookups nor the failed delete may create the bucket.
  EXPECT_EQ(Under("Link"), std::vector<std::string>{});
}

// Hash, the id of a link, is left empty. The refusal must also leave no trace of a new Link
// bucket.
TEST_F(StoreTest, ZeroIdWithoutCounter) {
  std::vector<std::string> before = Lines();
  Link l;
  l.Path = "/docs";
  EXPECT_EQ(store_->Save(l), ErrZeroID);
  EXPECT_EQ(Lines(), before);
}

TEST_F(StoreTest, ForeignCodecRefusesWrites) {
  User u = NewUser("alice");
  ASSERT_TRUE(store_->Set("config", "version", 2).ok());
  // Replaces the codec entry that the first save wrote, leaving the records themselves as JSON.
  Raw({"User", "__kesto_metadata"}, "codec", "gob");
  Raw({"config", "__kesto_metadata"}, "codec", "protobuf");
  std::vector<std::string> before = Lines();
  User v;
  v.Username = "bob";
  // A new record, an existing one, a field update, a delete and a named value are each refused,
  // since JSON must not be mixed into a bucket marked with another codec.
  EXPECT_EQ(store_->Save(v), ErrDifferentCodec);
  EXPECT_EQ(store_->Save(u), ErrDifferentCodec);
  EXPECT_EQ(store_->UpdateField(u, "Scope", boost::json::value("/x")), ErrDifferentCodec);
  EXPECT_EQ(store_->Delete(u), ErrDifferentCodec);
  EXPECT_EQ(store_->Set("config", "version", 3), ErrDifferentCodec);
  EXPECT_EQ(Lines(), before);

  // Lookups do not refuse a foreign codec: the same buckets still answer by index, by scan and by
  // key.
  User found;
  ASSERT_TRUE(store_->One("Username", Value("alice"), found).ok());
  EXPECT_EQ(found.ID, 1u);
  auto all = store_->All<User>();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
  int version = 0;
  ASSERT_TRUE(store_->Get("config", "version", version).ok());
  EXPECT_EQ(version, 2);
}

TEST_F(StoreTest, SelectComparesByValue) {
  // Saved out of order on purpose: results in the order a, b, c, d then show key order and not the
  // order of saving.
  NewLink("c", "/p", 2, 0);
  NewLink("a", "/p", 1, 0);
  NewLink("b", "/p", 1, 99);
  NewLink("d", "/q", 1, 0);
  struct Case {
    const char* name;
    std::vector<Condition> where;
    std::vector<std::string> want;  // hashes; empty: not found
  };
  // In the case with all conditions, the path leaves a, b and c, the user id drops c, and the
  // expiry drops b because of its 99, so only a remains.
  const std::vector<Case> cases = {
      {"uint64 field, int32 asked", {Eq("UserID", int32_t{1})}, {"a", "b", "d"}},
      {"int64 field, uint8 asked", {Eq("Expire", uint8_t{0})}, {"a", "c", "d"}},
      {"negative never equals unsigned", {Eq("UserID", int64_t{-1})}, {}},
      {"texts byte for byte", {Eq("Path", "/p")}, {"a", "b", "c"}},
      {"text case matters", {Eq("Path", "/P")}, {}},
      {"all conditions", {Eq("Path", "/p"), Eq("UserID", 1), Eq("Expire", 0)}, {"a"}},
      {"number never equals text", {Eq("UserID", "1")}, {}},
      {"no conditions", {}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store_->Select<Link>(c.where);
    Link first;
    Error first_err = store_->SelectFirst(c.where, first);
    // Both calls must agree: Select reports an empty result as ErrNotFound, just as SelectFirst
    // does.
    if (c.want.empty()) {
      EXPECT_EQ(got.error(), ErrNotFound);
      EXPECT_EQ(first_err, ErrNotFound);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::vector<std::string> hashes;
    for (const Link& l : *got) hashes.push_back(l.Hash);
    EXPECT_EQ(hashes, c.want);
    ASSERT_TRUE(first_err.ok());
    EXPECT_EQ(first.Hash, c.want[0]);
  }
  Link l;
  // An unknown field is found out before the scan starts and gives an error naming kind and field,
  // so a misspelt name is not mistaken for an empty result.
  EXPECT_FALSE(store_->SelectFirst({Eq("Nope", 1)}, l).ok());
  EXPECT_EQ(store_->SelectFirst({Eq("Nope", 1)}, l).message(),
            "recordstore: Link has no field Nope");
}

TEST_F(StoreTest, OneByField) {
  NewUser("alice");
  NewUser("bob");
  // h2 is saved first, so that a lookup by the shared path returning h1 shows key order.
  NewLink("h2", "/docs", 2);
  NewLink("h1", "/docs", 1, 5);
  struct Case {
    const char* name;
    std::string field;
    json::FieldValue value;
    std::string want;  // empty: not found
  };
  // ID is looked up by key, Username through its unique index and Scope by reading the records.
  // Both users have an empty Scope, so the scan stops at alice, the lower id.
  const std::vector<Case> user_cases = {
      {"id, uint64", "ID", Value(uint64_t{2}), "bob"},
      {"id, int", "ID", Value(1), "alice"},
      {"id, negative", "ID", Value(-1), ""},
      {"id, absent", "ID", Value(7), ""},
      {"unique index", "Username", Value("bob"), "bob"},
      {"unique index, absent", "Username", Value("eve"), ""},
      {"unique index, empty", "Username", Value(""), ""},
      {"no index", "Scope", Value(""), "alice"},
  };
  for (const Case& c : user_cases) {
    SCOPED_TRACE(c.name);
    User u;
    Error err = store_->One(c.field, c.value, u);
    // ViewOne finds the same record and hands out its stored bytes.
    std::string viewed;
    // The bytes are copied because the view ends with the call.
    Error view_err = store_->ViewOne<User>(c.field, c.value, [&](std::string_view json) {
      viewed.assign(json);
      return Error();
    });
    if (c.want.empty()) {
      EXPECT_EQ(err, ErrNotFound);
      EXPECT_EQ(view_err, ErrNotFound);
    } else {
      ASSERT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(u.Username, c.want);
      ASSERT_TRUE(view_err.ok()) << view_err.message();
      User v;
      ASSERT_TRUE(json::Decode(viewed, v).ok()) << viewed;
      EXPECT_EQ(v, u) << viewed;
    }
  }
  const std::vector<Case> link_cases = {
      {"id", "Hash", Value("h2"), "h2"},
      {"list index, first in key order", "Path", Value("/docs"), "h1"},
      {"no index", "Expire", Value(5), "h1"},
      {"no index, by value", "UserID", Value(int8_t{2}), "h2"},
  };
  for (const Case& c : link_cases) {
    SCOPED_TRACE(c.name);
    Link l;
    Error err = store_->One(c.field, c.value, l);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(l.Hash, c.want);
  }
}

TEST_F(StoreTest, UpdateField) {
  User a = NewUser("alice");
  NewUser("bob");
  struct Case {
    const char* name;
    uint64_t id;
    std::string field;
    boost::json::value value;
    Error want;
  };
  // The zero id is refused before any transaction starts; the other cases fail inside one and must
  // be rolled back. An unknown field gives plain ErrNotFound here, unlike in One and the selects.
  const std::vector<Case> cases = {
      {"zero id", 0, "Scope", "/x", ErrNoID},
      {"no record", 9, "Scope", "/x", ErrNotFound},
      {"no field", 1, "Fs2", "/x", ErrNotFound},
      {"another kind of value", 1, "Scope", 5, ErrIncompatibleValue},
      {"unique conflict", 1, "Username", "bob", ErrAlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> before = Lines();
    // Only the id is filled in, as the record to change is read from the file.
    User u;
    u.ID = c.id;
    EXPECT_EQ(store_->UpdateField(u, c.field, c.value), c.want);
    EXPECT_EQ(Lines(), before);
  }

  // Only the field changes, whatever else the caller's record says; the index follows it.
  User partial;
  partial.ID = 1;
  partial.Scope = "/home";
  partial.Locale = "fr";
  // This form takes the value from partial itself. The next one takes the value passed in and
  // ignores partial's empty Username. Locale "fr" must not reach the file in either.
  ASSERT_TRUE(store_->UpdateField(partial, "Scope").ok());
  ASSERT_TRUE(store_->UpdateField(partial, "Username", boost::json::value("carol")).ok());
  User got;
  ASSERT_TRUE(store_->One("ID", Value(1), got).ok());
  EXPECT_EQ(got.Scope, "/home");
  EXPECT_EQ(got.Locale, "");
  EXPECT_EQ(got.Username, "carol");
  EXPECT_EQ(Under("User/__kesto_index_Username/"),
            (std::vector<std::string>{"bob = " + Id(2), "carol = " + Id(1)}));
  // The id field cannot be moved by an update.
  EXPECT_FALSE(store_->UpdateField(a, "ID", boost::json::value(7)).ok());
}

// A link whose stored path is empty keeps no entry; updating the path adds one.
TEST_F(StoreTest, UpdateFieldOfListIndex) {
  Link l = NewLink("h", "");
  l.Path = "/new";
  ASSERT_TRUE(store_->UpdateField(l, "Path").ok());
  EXPECT_EQ(Under("Link/__kesto_index_Path/"),
            (std::vector<std::string>{"/new__h = h", "kesto__ids/", "kesto__ids/h = /new__h"}));
  // An empty value removes the entry in both directions, but the kesto__ids bucket, once created,
  // stays behind empty.
  ASSERT_TRUE(store_->UpdateField(l, "Path", boost::json::value("")).ok());
  EXPECT_EQ(Under("Link/__kesto_index_Path/"), (std::vector<std::string>{"kesto__ids/"}));
}

TEST_F(StoreTest, NamedValues) {
  {
    std::vector<std::string> v = {"a", "b"};
    ASSERT_TRUE(store_->Set("config", "shell", v).ok());
    std::vector<std::string> got;
    ASSERT_TRUE(store_->Get("config", "shell", got).ok());
    EXPECT_EQ(got, v);
    EXPECT_EQ(Under("config/shell = "), std::vector<std::string>{R"(["a","b"])"});
  }
  int n = 0;
  EXPECT_EQ(store_->Get("config", "missing", n), ErrNotFound);
  // This name exists in the bucket, but as a nested bucket and not as a value, so it counts as not
  // found.
  EXPECT_EQ(store_->Get("config", "__kesto_metadata", n), ErrNotFound);
  // A value that is present but is not complete JSON must give an error and not a silent default.
  Raw({"config"}, "bad", "{");
  EXPECT_FALSE(store_->Get("config", "bad", n).ok());
}

TEST_F(StoreTest, UndecodableRecordFailsTheRead) {
  NewLink("a", "/p");
  // The key b lies between a and c, and its text user id cannot be decoded into a number. Without
  // metadata or index entries it is met only by a scan.
  Raw({"Link"}, "b", R"({"userID":"text"})");
  NewLink("c", "/p");
  Link l;
  // No link has this path, so the scan goes on past a and fails at b. Records are decoded before
  // the conditions are checked, so one broken record fails the read whether or not it would match.
  Error err = store_->SelectFirst({Eq("Path", "/q")}, l);
  EXPECT_NE(err.message().find("userID"), std::string::npos) << err.message();
  EXPECT_FALSE(store_->All<Link>().ok());
  ASSERT_TRUE(store_->SelectFirst({Eq("Path", "/p")}, l).ok());  // stops before the bad one
  EXPECT_EQ(l.Hash, "a");
}

TEST_F(StoreTest, ErrorsOfTheFilePassThrough) {
  // store_ still holds the lock; the short timeout keeps the test from waiting the default second.
  auto second = Store::Open(path_, {.lock_timeout = std::chrono::milliseconds(100)});
  EXPECT_EQ(second.error(), kvfile::ErrTimeout);
  Link l;
  // The hash becomes the record's key, and 40000 bytes are more than the key-value file accepts.
  l.Hash = std::string(40000, 'h');
  EXPECT_EQ(store_->Save(l), kvfile::ErrKeyTooLarge);
  // The lock has to be released first, as even a read-only open needs a shared one.
  store_.reset();
  auto ro = Store::Open(path_, {.read_only = true});
  ASSERT_TRUE(ro.ok()) << ro.error().message();
  User u;
  u.Username = "x";
  EXPECT_EQ((*ro)->Save(u), kvfile::ErrDatabaseReadOnly);
  ASSERT_TRUE((*ro)->Close().ok());
  // Once closed, the same save reports the closed file and no longer the read-only mode.
  EXPECT_EQ((*ro)->Save(u), kvfile::ErrDatabaseNotOpen);
}

// Writers from several threads draw distinct ids and lose no index entry; readers beside them see
// whole records only.
TEST_F(StoreTest, ConcurrentSavesAndReads) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writer appends to a list of its own and no lock is
  // needed.
  std::vector<std::vector<uint64_t>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        User u;
        u.Username = "u" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store_->Save(u).ok());
        ids[t].push_back(u.ID);
      }
    });
    // A reader may run before the first save; All then returns an empty list and no error. A
    // failed ASSERT ends only this thread's function.
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto all = store_->All<User>();
        ASSERT_TRUE(all.ok()) << all.error().message();
        for (const User& u : *all) EXPECT_FALSE(u.Username.empty());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Drawn ids start at 1, so 100 distinct ids with 100 as the highest mean that each number from 1
  // to 100 was used once, without a gap.
  std::set<uint64_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*distinct.rbegin(), uint64_t{kThreads * kEach});
  EXPECT_EQ(Under("User/__kesto_index_Username/").size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace quenlow::recordstore
