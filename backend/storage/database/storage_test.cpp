/*
 * Checks NewStorage both through the stores it returns and through the file itself, which
 * PageReader lists as text lines of the form "bucket/key = value". The fixture supplies an open
 * scratch database, and the read-only case closes it and opens the same path again.
 */
#include "backend/storage/database/storage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "backend/errors/errors.h"
#include "backend/storage/database/test_util.h"
#include "backend/storage/recordstore/page_reader_test_util.h"
#include "backend/users/password.h"

namespace quenlow::database {
namespace {

using recordstore::testing::PageReader;

class NewStorageTest : public testing::DatabaseTest {};

// Compares whole lines, so an entry with the right key but another value does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(NewStorageTest, WritesTheVersion) {
  Result<storage::Storage> s = NewStorage(db_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_NE(s->Users, nullptr);
  ASSERT_NE(s->Share, nullptr);
  ASSERT_NE(s->Settings, nullptr);
  ASSERT_NE(s->Auth, nullptr);
  // Compares pointers: the login store must use the very users store that the aggregate exposes.
  EXPECT_EQ(s->Auth->users(), s->Users);
  std::vector<std::string> lines = PageReader(path_).Lines();
  EXPECT_TRUE(Has(lines, "config/version = 2"));
  EXPECT_TRUE(Has(lines, "config/__kesto_metadata/codec = json"));
}

// The stores over one file, as a scenario uses them: the file holds the records and indexes.
TEST_F(NewStorageTest, StoresShareTheFile) {
  Result<storage::Storage> s = NewStorage(db_);
  ASSERT_TRUE(s.ok());
  users::User alice;
  alice.Username = "alice";
  alice.Password = "pw";
  ASSERT_TRUE(s->Users->Save(alice).ok());
  share::Link link;
  link.Hash = "aBcD1234";
  link.Path = "/docs";
  // Save takes the user by reference and has set the ID by now: 1 in a new file, as the index line
  // and the link's UserID below confirm.
  link.UserID = alice.ID;
  ASSERT_TRUE(s->Share->Save(link).ok());
  std::vector<std::string> lines = PageReader(path_).Lines();
  EXPECT_TRUE(Has(lines, "User/__kesto_index_Username/alice = 0x0000000000000001"));
  // The index key is the path, "__" and the hash; the double slash is the listing's separator
  // followed by the path's own "/".
  EXPECT_TRUE(Has(lines, "Link/__kesto_index_Path//docs__aBcD1234 = aBcD1234"));

  Result<users::User> back = s->Users->Get("/srv", users::ByName("alice"));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(users::CheckPwd("pw", back->Password));
  Result<share::Link> got = s->Share->GetByHash("aBcD1234");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->UserID, 1u);
}

TEST_F(NewStorageTest, FailsOnAReadOnlyFile) {
  // SetUp has already created the file, so the read-only open succeeds and the error comes from
  // writing the version.
  db_.reset();
  auto ro = recordstore::Store::Open(path_, {.read_only = true});
  ASSERT_TRUE(ro.ok()) << ro.error().message();
  Result<storage::Storage> s = NewStorage(std::move(*ro));
  EXPECT_EQ(s.error().message(), "database is in read-only mode");
}

}  // namespace
}  // namespace quenlow::database
