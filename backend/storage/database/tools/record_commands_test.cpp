/*
 * Runs the commands through a Registry as the command line does, and judges them by exit status,
 * output and error text. Each test works on its own database file, which starts without settings;
 * StoreSettings adds them where additions are meant to succeed. Results are read back with the
 * users and links commands, whose JSON lines Objects parses, so a value has to survive storing and
 * printing. No handle stays open between steps, since each command opens the file itself.
 */
#include "backend/storage/database/tools/record_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backend/settings/settings.h"
#include "backend/storage/database/config.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/password.h"

namespace quenlow::database::tools {
namespace {

// What one command run leaves behind: its exit status and the text of both streams.
struct Outcome {
  int status;
  std::string out, err;
};

class RecordCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("database-tools-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "quenlow.db").string();
    // Creates the file and closes it again within the statement. It has to exist beforehand,
    // because the commands report a missing file and do not create one.
    ASSERT_TRUE(recordstore::Store::Open(file_).ok());
  }
  // Stores settings as the server's first start would, with the root below dir_.
  void StoreSettings() {
    std::filesystem::create_directories(dir_ / "root");
    Result<std::unique_ptr<recordstore::Store>> db = recordstore::Store::Open(file_);
    ASSERT_TRUE(db.ok());
    settings::Settings s;
    s.Server.Root = (dir_ / "root").string();
    // Makes user-add create the home directory that UsersAndLinks looks for on disk.
    s.Server.CreateUserDir = true;
    s.Auth.Key = {1, 2, 3};
    // Written directly under its config key, without going through the settings store; db closes
    // at the end of the function, before a command opens the file.
    ASSERT_TRUE(save(**db, "settings", s).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs one command line in a fresh registry, with input as the stream that a "-" password is
  // read from. The registry refers to that stream, so both live in this call.
  Outcome Db(std::vector<std::string> args, const std::string& input = "") {
    kvfile::tools::Registry r;
    std::istringstream in(input);
    RegisterRecordCommands(r, in);
    std::ostringstream out, err;
    kvfile::tools::Io io{out, err};
    // The program name goes first, and usage messages begin with it.
    args.insert(args.begin(), "quenlow db");
    int status = r.Main(args, io);
    return {status, out.str(), err.str()};
  }
  // Expects one JSON object on each line; parse throws on anything else, which fails the test.
  static std::vector<boost::json::object> Objects(const std::string& lines) {
    std::vector<boost::json::object> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      out.push_back(boost::json::parse(line).as_object());
    }
    return out;
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(RecordCommandsTest, UsersAndLinks) {
  StoreSettings();
  EXPECT_EQ(Db({"users", file_}).out, "");
  // Uses both spellings, "--password pw" and "--scope=/srv", in one call.
  Outcome add = Db({"user-add", file_, "admin", "--password", "pw", "--admin", "--scope=/srv"});
  ASSERT_EQ(add.status, 0) << add.err;
  Outcome bob = Db({"user-add", file_, "bob", "--password", "-"}, "from stdin\n");
  ASSERT_EQ(bob.status, 0) << bob.err;
  // The name is taken, so the store's ErrExist text reaches the error stream.
  EXPECT_EQ(Db({"user-add", file_, "bob", "--password", "x"}).err, "the resource already exists\n");

  std::vector<boost::json::object> users = Objects(Db({"users", file_}).out);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].at("id").as_int64(), 1);
  EXPECT_EQ(users[0].at("username").as_string(), "admin");
  EXPECT_EQ(users[0].at("scope").as_string(), "/srv");
  EXPECT_TRUE(users[0].at("perm").at("admin").as_bool());
  EXPECT_TRUE(users::CheckPwd("pw", std::string(users[0].at("password").as_string())));
  EXPECT_FALSE(users[1].at("perm").at("admin").as_bool());
  // Without a scope, the home directory new accounts get.
  EXPECT_EQ(users[1].at("scope").as_string(), "/users/bob");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "root" / "users" / "bob"));
  EXPECT_TRUE(users::CheckPwd("from stdin", std::string(users[1].at("password").as_string())));

  // Taken before the command runs, as the lower bound for the expiry: two days are 2 * 86400 =
  // 172800 seconds, and the check below allows 5 more for the run itself.
  int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Outcome link = Db({"link-add", file_, "docs/", "--expires", "2", "--unit", "days"});
  ASSERT_EQ(link.status, 0) << link.err;
  ASSERT_EQ(Db({"link-add", file_, "/a/../b", "--password", "secret"}).status, 0);
  // Hashes are random, so the order of the two links is not known; the loop below tells them apart
  // by path.
  std::vector<boost::json::object> links = Objects(Db({"links", file_}).out);
  ASSERT_EQ(links.size(), 2u);
  // The public user was made on the first link and owns both.
  users = Objects(Db({"users", file_}).out);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[2].at("username").as_string(), "publicUser");
  EXPECT_TRUE(users[2].at("lockPassword").as_bool());
  EXPECT_TRUE(users[2].at("perm").at("download").as_bool());
  EXPECT_FALSE(users[2].at("perm").at("share").as_bool());
  for (const auto& l : links) {
    EXPECT_EQ(l.at("hash").as_string().size(), 8u);
    // Ids are given in order: admin has 1 and bob 2, so the public user got 3.
    EXPECT_EQ(l.at("userID").as_int64(), 3);
    if (l.at("path").as_string() == "/docs") {
      int64_t expire = l.at("expire").as_int64();
      EXPECT_GE(expire, before + 2 * 86400);
      EXPECT_LE(expire, before + 2 * 86400 + 5);
      // A link without a password leaves the field out of its JSON altogether.
      EXPECT_FALSE(l.contains("password_hash"));
    } else {
      EXPECT_EQ(l.at("path").as_string(), "/b");
      EXPECT_EQ(l.at("expire").as_int64(), 0);
      // Only the hash is stored, so the password is checked against it and not compared as text.
      EXPECT_TRUE(users::CheckPwd("secret", std::string(l.at("password_hash").as_string())));
      EXPECT_EQ(l.at("token").as_string().size(), 32u);
    }
  }
}

TEST_F(RecordCommandsTest, Settings) {
  // A database the server never started on has no settings, and nothing can be added to it.
  EXPECT_EQ(Db({"settings", file_}).status, 1);
  Outcome refused = Db({"user-add", file_, "a", "--password", "pw"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("no settings stored yet"), std::string::npos) << refused.err;
  StoreSettings();
  ASSERT_EQ(Db({"user-add", file_, "a", "--password", "pw"}).status, 0);
  // Looks for the entry's name, the blank and the opening brace of its JSON.
  EXPECT_NE(Db({"settings", file_}).out.find("settings {"), std::string::npos);
}

TEST_F(RecordCommandsTest, BadInput) {
  StoreSettings();
  // One rejected command line; status must match exactly, err only has to occur in the message.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the message
  };
  const std::string missing = (dir_ / "missing.db").string();
  // Status 2 marks a wrong call and 1 a failed operation. The password of 73 letters is one byte
  // over the limit. 99999999999999999 still fits a 64-bit integer, but times 86400 seconds it is
  // about 8.6e21, far above the maximum of about 9.2e18, so the range error comes from the unit.
  const Case cases[] = {
      {{"users"}, 2, "usage: quenlow db [--database FILE] users"},
      {{"users", missing}, 1, "no such database file"},
      {{"user-add", missing, "a", "--password", "p"}, 1, "no such database file"},
      {{"user-add", file_, "a"}, 1, "password is empty"},
      {{"user-add", file_, "a", "--password"}, 2, "option --password needs a value"},
      {{"user-add", file_, "a", "--password", "p", "--bogus"}, 2, "unknown option --bogus"},
      {{"user-add", file_, "a", "--password", std::string(73, 'p')}, 1, "exceeds 72 bytes"},
      {{"user-add", file_, "a", "--password", "-"}, 1, "no password on the input"},
      {{"link-add", file_, "/x", "--expires", "abc"}, 1, "not a decimal integer"},
      {{"link-add", file_, "/x", "--expires", "99999999999999999", "--unit", "days"},
       1,
       "duration out of range"},
      {{"link-add", file_, "/x", "--unit", "days"}, 2, "--unit needs --expires"},
  };
  for (const Case& c : cases) {
    Outcome o = Db(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0] << " " << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  // Neither the listing nor the addition may have created the file they were pointed at.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // No refused user-add may leave a record behind.
  EXPECT_EQ(Db({"users", file_}).out, "");
}

}  // namespace
}  // namespace quenlow::database::tools
