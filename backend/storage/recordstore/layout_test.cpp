// The bytes the record store leaves in the file, read back with a page reader of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/share/link.h"
#include "backend/storage/recordstore/page_reader_test_util.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/user.h"

namespace quenlow::recordstore {
namespace {

using testing::PageReader;

// Gives each test a directory named after the process and the test, so that tests running at the
// same time do not share a file. Only the directory is made here; creating the database file is
// left to Store::Open.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("recordstore-layout-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

// The key of id 1 as PageReader::Show prints it: its eight big-endian bytes are not printable, so
// they appear as 0x and 16 hex digits. The id counter after one draw reads the same.
constexpr const char* kId1 = "0x0000000000000001";

TEST_F(LayoutTest, OneUserAndOneLink) {
  {
    // The store lives only in this inner scope, so its destructor closes the file before the page
    // reader opens it.
    auto store = Store::Open(path_);
    ASSERT_TRUE(store.ok()) << store.error().message();
    ASSERT_TRUE((*store)->Set("config", "version", 2).ok());
    users::User alice;
    alice.Username = "alice";
    ASSERT_TRUE((*store)->Save(alice).ok());
    // The ID was zero, so Save drew one from the counter and wrote it back into the caller's
    // object.
    EXPECT_EQ(alice.ID, 1u);
    share::Link link;
    link.Hash = "aBcD1234";
    link.Path = "/docs";
    link.UserID = 1;
    ASSERT_TRUE((*store)->Save(link).ok());
  }
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Compared as text, so member order and spacing count. The id is already 1 in the JSON because
  // it is set before the record is encoded.
  const std::string alice_json =
      R"({"darkMode":false,"disableSettings":false,"id":1,"username":"alice","password":"",)"
      R"("scope":"","locale":"","lockPassword":false,"viewMode":"","singleClick":false,)"
      R"("perm":{"admin":false,"execute":false,"create":false,"rename":false,"modify":false,)"
      R"("delete":false,"share":false,"download":false},"commands":null,)"
      R"("sorting":{"by":"","asc":false},"rules":null,"hideDotfiles":false,"dateFormat":false})";
  const std::string link_json = R"({"hash":"aBcD1234","path":"/docs","userID":1,"expire":0})";
  // Lines follow the byte order of the keys, where upper case sorts before the underscore and that
  // before lower case: Link, User, __kesto_db, config. The user record comes ahead of its nested
  // buckets because its key starts with a zero byte. In Path//docs the first slash is the reader's
  // separator and the second belongs to the value.
  std::vector<std::string> want = {
      "Link/",
      "Link/__kesto_index_Hash/",
      "Link/__kesto_index_Hash/aBcD1234__aBcD1234 = aBcD1234",
      "Link/__kesto_index_Hash/kesto__ids/",
      "Link/__kesto_index_Hash/kesto__ids/aBcD1234 = aBcD1234__aBcD1234",
      "Link/__kesto_index_Path/",
      "Link/__kesto_index_Path//docs__aBcD1234 = aBcD1234",
      "Link/__kesto_index_Path/kesto__ids/",
      "Link/__kesto_index_Path/kesto__ids/aBcD1234 = /docs__aBcD1234",
      "Link/__kesto_metadata/",
      "Link/__kesto_metadata/codec = json",
      "Link/aBcD1234 = " + link_json,
      "User/",
      std::string("User/") + kId1 + " = " + alice_json,
      "User/__kesto_index_ID/",
      std::string("User/__kesto_index_ID/") + kId1 + " = " + kId1,
      "User/__kesto_index_Username/",
      std::string("User/__kesto_index_Username/alice = ") + kId1,
      "User/__kesto_metadata/",
      std::string("User/__kesto_metadata/IDcounter = ") + kId1,
      "User/__kesto_metadata/codec = json",
      "__kesto_db/",
      "__kesto_db/__kesto_metadata/",
      "__kesto_db/__kesto_metadata/codec = json",
      "__kesto_db/version = \"2.0.0\"",
      "config/",
      "config/__kesto_metadata/",
      "config/__kesto_metadata/codec = json",
      "config/version = 2",
  };
  EXPECT_EQ(PageReader(path_).Lines(), want);
}

TEST_F(LayoutTest, NewFileHoldsOnlyTheVersion) {
  // The temporary store is destroyed at the end of this statement, which closes the file before it
  // is read. The metadata bucket appears because the version is written through WritableBucket
  // like any other value.
  ASSERT_TRUE(Store::Open(path_).ok());
  std::vector<std::string> want = {
      "__kesto_db/",
      "__kesto_db/__kesto_metadata/",
      "__kesto_db/__kesto_metadata/codec = json",
      "__kesto_db/version = \"2.0.0\"",
  };
  EXPECT_EQ(PageReader(path_).Lines(), want);
}

// Records past a quarter of a page move the bucket to pages of its own, and past one page split
// it into branches: the layout stays the same.
TEST_F(LayoutTest, ManyRecordsOnPages) {
  {
    auto store = Store::Open(path_, {.no_sync = true});
    ASSERT_TRUE(store.ok());
    // Each Save is a transaction of its own, so the tree grows over 300 commits and not in one.
    for (int i = 0; i < 300; ++i) {
      users::User u;
      u.Username = "user" + std::to_string(i);
      ASSERT_TRUE((*store)->Save(u).ok());
    }
  }
  std::vector<std::string> lines = PageReader(path_).Lines();
  int records = 0, names = 0;
  for (const std::string& l : lines) {
    // Record keys start with zero bytes and so print as 0x, while the names of nested buckets are
    // printable; this tells the two apart.
    if (l.starts_with("User/0x") && l.find("\"username\":\"user") != std::string::npos) ++records;
    if (l.starts_with("User/__kesto_index_Username/user")) ++names;
  }
  EXPECT_EQ(records, 300);
  EXPECT_EQ(names, 300);
  // 0x12c is 300, so each save drew exactly one id.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "User/__kesto_metadata/IDcounter = 0x000000000000012c"),
      lines.end());
}

}  // namespace
}  // namespace quenlow::recordstore
