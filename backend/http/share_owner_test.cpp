/*
 * Checks the choice of a link's owners and the rules applied on their behalf, without a database.
 * A fixed list of users is fed to findShareOwners, and tables of paths state which users and which
 * scope must come back. Allows is tested on a ShareOwners built by hand, so a failure there points
 * at the path cutting or the rules and not at the choice of owner.
 */
#include "backend/http/share_owner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlow::http {
namespace {

using ::testing::ElementsAreArray;

// Hands out a fixed list of users; nothing else is asked of it.
class ListedUsers final : public users::Store {
 public:
  std::vector<users::User> list;

  Error Delete(const users::Identifier&) override { return Error::New("not used"); }
  Result<users::User> Get(std::string_view, const users::Identifier&) override {
    return Error::New("not used");
  }
  // Ignores its argument and returns a copy, so the list survives findShareOwners moving users out
  // of its result and can serve the next case.
  Result<std::vector<users::User>> Gets(std::string_view) override { return list; }
  int64_t LastUpdate(uint64_t) const override { return 0; }
  Error Save(users::User&) override { return Error::New("not used"); }
  Error Update(users::User&, const std::vector<std::string>&) override {
    return Error::New("not used");
  }
};

users::User User(uint64_t id, std::string name, std::string scope) {
  users::User u;
  u.ID = id;
  u.Username = std::move(name);
  u.Scope = std::move(scope);
  return u;
}

// Sets the path alone; the expectations below rest on a rule with default fields denying whatever
// starts with that path.
rules::Rule Deny(std::string path) {
  rules::Rule r;
  r.Path = std::move(path);
  return r;
}

// The inputs mix relative, trailing-slash and ".." spellings because both arguments are cleaned
// before comparing: "/users/ann/../bob" becomes "/users/bob" and so leaves ann's scope.
TEST(PathWithin, WholeElementsOfCleanPaths) {
  EXPECT_TRUE(pathWithin("/users/ann", "/users/ann"));
  EXPECT_TRUE(pathWithin("users/ann/docs/", "/users/ann"));
  EXPECT_TRUE(pathWithin("/anything", ""));
  EXPECT_TRUE(pathWithin("", "."));
  EXPECT_FALSE(pathWithin("/users/annex", "/users/ann"));
  EXPECT_FALSE(pathWithin("/users", "/users/ann"));
  EXPECT_FALSE(pathWithin("/users/ann/../bob", "/users/ann"));
}

TEST(FindShareOwners, ByIdThenDeepestScopeThenThePublicUser) {
  ListedUsers store;
  // Scopes are spelled unevenly on purpose: "/users/team" and "/users/team/" must count as one
  // scope with two owners, and "." as the whole root.
  store.list = {User(1, "admin", "."),         User(2, "ann", "users/ann"),
                User(3, "bob", "/users/team"), User(4, "cy", "/users/team/"),
                User(5, "publicUser", "./"),   User(6, "dee", "/users/ann/dee")};
  const struct {
    const char* path;
    uint64_t user_id;
    const char* scope;
    std::vector<std::string> owners;
  } cases[] = {
      {"/users/ann/docs", 5, "/users/ann", {"ann"}},
      {"/users/ann", 5, "/users/ann", {"ann"}},
      {"/users/ann/dee/x", 5, "/users/ann/dee", {"dee"}},
      {"/users/annex", 5, "/", {"admin"}},
      {"", 5, "/", {"admin"}},
      {"/users/team/plan", 5, "/users/team", {"bob", "cy"}},  // both, each must allow
      {"/users/ann/docs", 1, "/", {"admin"}},                 // a link naming its creator
      {"/users/bob", 2, "/", {"admin"}},                      // ...whose scope must hold it
  };
  for (const auto& c : cases) {
    share::Link link;
    link.Path = c.path;
    link.UserID = c.user_id;
    // The public user is 5, so cases with user_id 5 skip the match by id and go to the deepest
    // scope. For "/users/ann/dee/x" the scopes of admin, ann and dee all hold the path, and dee's
    // is the longest.
    Result<ShareOwners> found = findShareOwners(store, link, 5);
    ASSERT_TRUE(found.ok()) << c.path;
    EXPECT_EQ(found->scope, c.scope) << c.path;
    std::vector<std::string> names;
    for (const users::User& u : found->users) names.push_back(u.Username);
    EXPECT_THAT(names, ElementsAreArray(c.owners)) << c.path;
  }

  // Nobody but the public user: he owns what his scope holds, and nothing else is anybody's.
  store.list = {User(5, "publicUser", "./")};
  share::Link link;
  link.Path = "/docs";
  Result<ShareOwners> found = findShareOwners(store, link, 5);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->users.size(), 1u);
  EXPECT_EQ(found->users[0].Username, "publicUser");
  store.list = {User(5, "publicUser", "/elsewhere")};
  found = findShareOwners(store, link, 5);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->users.empty());
  // With no owners even a path under the server root is denied, although there are no rules at
  // all.
  EXPECT_FALSE(found->Allows(std::nullopt, "/srv", "/srv/docs"));
}

TEST(ShareOwnersAllows, TheOwnersRulesOnThePathInsideTheirTree) {
  ShareOwners owners;
  owners.scope = "/users/ann";
  owners.users = {User(2, "ann", "/users/ann")};
  owners.users[0].Rules = std::vector<rules::Rule>{Deny("/private")};
  // The global rule is written relative to the owner's tree: "/srv/users/ann/docs/secret/s.txt"
  // loses "/srv" and then "/users/ann", and "/docs/secret/s.txt" is what it meets.
  const json::List<rules::Rule> global = std::vector<rules::Rule>{Deny("/docs/secret")};
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/srv/users/ann/docs/a.txt", true},
      {"/srv/users/ann", true},
      {"/srv/users/ann/docs/secret/s.txt", false},
      {"/srv/users/ann/docs/secrets", false},  // prefix rules compare bytes, as everywhere
      {"/srv/users/ann/private", false},
      {"/srv/users/ann/../bob/x", false},
      {"/srv/users/annex", false},
      {"/srv", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owners.Allows(global, "/srv", c.path), c.allowed) << c.path;
  }
  // With several owners each must be allowed.
  owners.users.push_back(User(7, "eve", "/users/ann"));
  // Only eve's rules deny a.txt, and ann's allow it, so the first check fails if a single owner's
  // consent were enough. Neither denies b.txt.
  owners.users[1].Rules = std::vector<rules::Rule>{Deny("/docs/a.txt")};
  EXPECT_FALSE(owners.Allows(global, "/srv/", "/srv/users/ann/docs/a.txt"));
  EXPECT_TRUE(owners.Allows(global, "/srv/", "/srv/users/ann/docs/b.txt"));
}

}  // namespace
}  // namespace quenlow::http
