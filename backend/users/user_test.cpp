/*
 * Pins down the behaviour of the user record: where Clean roots the file tree, how FullPath maps
 * onto it, which command lines CanExecute admits, and the exact JSON text and field table. Trees
 * are built on made-up directories such as "/srv", and the tests compare only paths, so they read
 * no files there. In-memory trees stand in where a tree without OS paths is wanted.
 */
#include "backend/users/user.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/mem_fs.h"
#include "platform/fs/os_fs.h"

namespace quenlow::users {
namespace {

// The cast gives null both for another kind of tree and for no tree at all, so a failed
// expectation prints readable text instead of crashing.
std::string RootOf(const User& u) {
  auto* os = dynamic_cast<fs::OsFs*>(u.Fs.get());
  return os == nullptr ? "<not an OsFs>" : os->root();
}

TEST(UserTest, CleanRootsTheTreeAtTheScope) {
  // Traced for the fourth case: "/a/./b/../c/" cleans to "/a/c", and joining that to "/srv/" gives
  // "/srv/a/c" with no doubled or trailing slash. An empty base leaves the scope as an absolute
  // path.
  struct Case {
    std::string base, scope, want;
  } cases[] = {
      {"/srv", "../../etc", "/srv/etc"},
      {"", "users/bob", "/users/bob"},
      {"/srv", "", "/srv"},
      {"/srv/", "/a/./b/../c/", "/srv/a/c"},
      {"", "", "/"},
      {"/srv", "..", "/srv"},
  };
  for (const auto& c : cases) {
    User u;
    u.Scope = c.scope;
    EXPECT_TRUE(u.Clean(c.base).ok());
    EXPECT_EQ(RootOf(u), c.want) << c.base << " + " << c.scope;
  }
}

TEST(UserTest, CleanKeepsAnExistingTree) {
  User u;
  u.Scope = "a";
  ASSERT_TRUE(u.Clean("/srv").ok());
  std::shared_ptr<fs::Fs> first = u.Fs;
  u.Scope = "b";
  EXPECT_TRUE(u.Clean("/other").ok());
  // Comparing the pointers shows that the second Clean kept the same tree object, not merely an
  // equal root.
  EXPECT_EQ(u.Fs, first);
  EXPECT_EQ(RootOf(u), "/srv/a");
}

TEST(UserTest, FullPath) {
  User u;
  u.Scope = "users/ann";
  ASSERT_TRUE(u.Clean("/srv").ok());
  EXPECT_EQ(u.FullPath("/docs/a.txt"), "/srv/users/ann/docs/a.txt");
  EXPECT_EQ(u.FullPath("docs//b/"), "/srv/users/ann/docs/b");
  EXPECT_EQ(u.FullPath("/"), "/srv/users/ann");
  EXPECT_EQ(u.FullPath("/../../etc/passwd"), "/srv/users/ann/etc/passwd");  // never above the root

  // The two fallbacks of FullPath: a tree that has no OS path to give, and no tree. Both still
  // return a cleaned absolute path.
  User in_memory;
  in_memory.Fs = std::make_shared<fs::MemFs>();
  EXPECT_EQ(in_memory.FullPath("a/../b"), "/b");
  User none;
  EXPECT_EQ(none.FullPath("x"), "/x");
}

TEST(UserTest, CanExecute) {
  auto user = [](bool execute, json::List<std::string> commands) {
    User u;
    u.Perm.Execute = execute;
    u.Commands = std::move(commands);
    return u;
  };
  // The pair "(bad", "rm" shows that a broken pattern is skipped without ending the search, and
  // "(bad" against itself that it is not compared as plain text either. The space in "^git " is
  // what keeps "gitk" out. An empty list and a null one both refuse.
  struct Case {
    User user;
    std::string command;
    bool want;
  } cases[] = {
      {user(false, std::vector<std::string>{"ls"}), "ls -l", false},
      {user(true, std::vector<std::string>{"ls"}), "ls -l", true},
      {user(true, std::vector<std::string>{"ls"}), "false", true},  // unanchored search
      {user(true, std::vector<std::string>{"^git "}), "git status", true},
      {user(true, std::vector<std::string>{"^git "}), "gitk", false},
      {user(true, std::vector<std::string>{"(bad", "rm"}), "rm -rf x", true},
      {user(true, std::vector<std::string>{"(bad"}), "(bad", false},
      {user(true, std::vector<std::string>{}), "ls", false},
      {user(true, std::nullopt), "ls", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.user.CanExecute(c.command), c.want) << c.command;
}

// Exact text for a default user, so a renamed key, a changed order or a new member fails here.
// Null lists are written as null, not as [].
constexpr char kZeroUser[] =
    R"({"darkMode":false,"disableSettings":false,"id":0,"username":"","password":"","scope":"",)"
    R"("locale":"","lockPassword":false,"viewMode":"","singleClick":false,"perm":{"admin":false,)"
    R"("execute":false,"create":false,"rename":false,"modify":false,"delete":false,"share":false,)"
    R"("download":false},"commands":null,"sorting":{"by":"","asc":false},"rules":null,)"
    R"("hideDotfiles":false,"dateFormat":false})";

TEST(UserTest, JsonForm) {
  User zero;
  zero.Fs = std::make_shared<fs::MemFs>();  // never written
  EXPECT_EQ(*json::Encode(zero), kZeroUser);

  User u;
  u.DarkMode = true;
  // The largest uint64, 2^64 - 1. A double cannot hold it exactly, so the id must pass through
  // encoding and decoding as an integer.
  u.ID = 18446744073709551615u;
  u.Username = "ann";
  u.Password = "$2a$10$abc";
  u.Scope = "./users/ann";
  u.Locale = "en";
  u.LockPassword = true;
  u.ViewMode = "mosaic";
  u.Perm.Admin = true;
  u.Perm.Download = true;
  // Present but empty, so it is written as [] where the null list above gives null.
  u.Commands = std::vector<std::string>{};
  u.Sorting = Sorting{"name", true};
  rules::Rule rule;
  rule.Path = "/private";
  u.Rules = std::vector<rules::Rule>{rule};
  u.DateFormat = true;
  EXPECT_EQ(*json::Encode(u),
            R"({"darkMode":true,"disableSettings":false,"id":18446744073709551615,)"
            R"("username":"ann","password":"$2a$10$abc","scope":"./users/ann","locale":"en",)"
            R"("lockPassword":true,"viewMode":"mosaic","singleClick":false,"perm":{"admin":true,)"
            R"("execute":false,"create":false,"rename":false,"modify":false,"delete":false,)"
            R"("share":false,"download":true},"commands":[],"sorting":{"by":"name","asc":true},)"
            R"("rules":[{"regex":false,"allow":false,"path":"/private","regexp":null}],)"
            R"("hideDotfiles":false,"dateFormat":true})");
  User back;
  ASSERT_TRUE(json::Decode(*json::Encode(u), back).ok());
  // The defaulted equality also compares the Fs pointers. It holds here because both are null;
  // with a tree set on u the decoded copy would differ.
  EXPECT_EQ(back, u);
}

TEST(UserTest, DecodeOntoDefaults) {
  User u;
  u.Locale = "en";
  u.Perm.Share = true;
  u.Commands = std::vector<std::string>{"ls"};
  // Decoding merges into the existing value: keys match whatever their case, members not named
  // keep their values even inside "perm", and the hidden "fs" is ignored without an error.
  ASSERT_TRUE(json::Decode(R"({"USERNAME":"bob","perm":{"Admin":true},"fs":"x","id":3})", u).ok());
  EXPECT_EQ(u.Username, "bob");
  EXPECT_EQ(u.ID, 3u);
  EXPECT_EQ(u.Locale, "en");
  EXPECT_TRUE(u.Perm.Admin);
  EXPECT_TRUE(u.Perm.Share);
  EXPECT_EQ(u.Commands, (std::vector<std::string>{"ls"}));
  EXPECT_EQ(u.Fs, nullptr);
  EXPECT_EQ(json::Decode(R"({"id":-1})", u).message(),
            R"(json: key "id": number -1 out of range for uint64)");
  // Errors inside a nested record name the dotted path of keys, here "perm.admin".
  EXPECT_EQ(json::Decode(R"({"perm":{"admin":"yes"}})", u).message(),
            R"(json: key "perm.admin": expected bool, got string)");
}

TEST(UserTest, FieldTable) {
  const json::Table<User>& t = User::JsonTable();
  EXPECT_EQ(t.kind(), "User");
  ASSERT_NE(t.IdField(), nullptr);
  EXPECT_EQ(t.IdField()->name(), "ID");
  EXPECT_TRUE(t.IdField()->Has(json::kId | json::kAutoIncrement | json::kUniqueIndex));
  EXPECT_TRUE(t.Find("Username")->Has(json::kUniqueIndex));
  EXPECT_TRUE(t.Find("Fs")->Has(json::kNotSerialised));
  EXPECT_EQ(t.Find("Fs2"), nullptr);
  std::vector<std::string> names;
  for (const auto& f : t.fields()) names.push_back(f.name());
  // The full list in order, Fs included, since the table holds hidden fields as well.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "DarkMode", "DisableSettings", "ID", "Username", "Password", "Scope",
                       "Locale", "LockPassword", "ViewMode", "SingleClick", "Perm", "Commands",
                       "Sorting", "Fs", "Rules", "HideDotfiles", "DateFormat"}));
  User from, to;
  from.Scope = "/s";
  from.Locale = "fr";
  from.Perm.Modify = true;
  // Fields are copied whole by their C++ names, "Scope" rather than "scope". Locale is set in the
  // source but not named here, so it must stay empty in the target.
  for (const char* name : {"Scope", "Perm"}) EXPECT_TRUE(t.CopyField(name, from, to));
  EXPECT_EQ(to.Scope, "/s");
  EXPECT_TRUE(to.Perm.Modify);
  EXPECT_EQ(to.Locale, "");
}

}  // namespace
}  // namespace quenlow::users
