/*
 * Checks home creation against real directories in a fresh temporary root, and the overlap rule on
 * plain path strings. The fixture tests call MakeUserDir and compare the returned scope or error,
 * the captured log and what exists on disk afterwards. Refusals must leave the root empty, which
 * works because the fixture creates nothing inside it.
 */
#include "backend/settings/dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/errors/errors.h"
#include "platform/log/log.h"

namespace quenlow::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class MakeUserDirTest : public ::testing::Test {
 protected:
  MakeUserDirTest() {
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/quenlow-userdir-XXXXXX";
    root_ = mkdtemp(tmpl);
    settings_.Server.UserHomeBasePath = "/users";
  }
  ~MakeUserDirTest() override {
    // The overload with an error code reports failures without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  bool IsDir(const std::string& scope) const {
    // Plain concatenation, as scope starts with "/"; the path operator / would discard root_.
    return std::filesystem::is_directory(root_ + scope);
  }

  std::string root_;
  Settings settings_;
};

TEST_F(MakeUserDirTest, CreatesTheScopeOrTheHome) {
  // The name counts only when the scope is blank after trimming and create_user_dir is set. A
  // given scope wins whatever the flag says, and with neither the user gets "/".
  const struct {
    const char* name;
    const char* scope;
    bool create_user_dir;
    const char* want;
  } cases[] = {
      {"John Smith", "", true, "/users/John-Smith"},
      {"  ann  ", "  ", true, "/users/ann"},
      {"a/../../etc", "", true, "/users/a-etc"},
      {"Zoë", "", true, "/users/Zo-"},
      {"ann", "/projects/a", true, "/projects/a"},
      {"ann", "/projects/b", false, "/projects/b"},
      {"ann", " projects/c/ ", false, "/projects/c"},
      {"ann", "", false, "/"},
      {"ann", "../../outside", false, "/outside"},
      // Unicode white space at either end goes like ASCII space: a no-break space (U+00A0), an
      // ideographic space (U+3000), a next line (U+0085), an em space (U+2003).
      {"ann", "\xc2\xa0/projects/d\xc2\xa0", false, "/projects/d"},
      {"ann", "\xe3\x80\x80\xc2\x85/projects/e\xe2\x80\x83", false, "/projects/e"},
      {"bob", "\xc2\xa0 \xe3\x80\x80", true, "/users/bob"},
  };
  for (const auto& c : cases) {
    settings_.Server.CreateUserDir = c.create_user_dir;
    Result<std::string> scope = MakeUserDir(settings_, c.name, c.scope, root_);
    ASSERT_TRUE(scope.ok()) << c.name << ": " << scope.error().message();
    EXPECT_EQ(*scope, c.want) << c.name << " / " << c.scope;
    EXPECT_TRUE(IsDir(*scope)) << *scope;
  }
  // The scope "../../outside" must have been created inside the root, not beside it in the parent
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_).parent_path() / "outside"));
  // Again: an existing directory is no error.
  EXPECT_TRUE(MakeUserDir(settings_, "ann", "/projects/a", root_).ok());
}

TEST_F(MakeUserDirTest, RefusesNamesThatCleanToNothing) {
  settings_.Server.CreateUserDir = true;
  // cleaned is what remains of the name and what the log shows. "-" and "." are refused like an
  // empty result, so "..." fails through "." and "é" through "-".
  const struct {
    const char* name;
    const char* cleaned;
  } cases[] = {{"..", ""}, {"   ", ""}, {"-", "-"}, {"...", "."}, {"//", "-"}, {"é", "-"}};
  for (const auto& c : cases) {
    log::Capture capture;
    Result<std::string> scope = MakeUserDir(settings_, c.name, "", root_);
    ASSERT_FALSE(scope.ok()) << c.name;
    EXPECT_EQ(scope.error().message(), "invalid user for home dir creation");
    EXPECT_THAT(capture.Messages(),
                ElementsAre(std::string("create user: invalid user for home dir creation: [") +
                            c.cleaned + "]"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_)) << "nothing was created";
}

TEST_F(MakeUserDirTest, ReportsTheFileSystemError) {
  // A regular file where a parent directory is needed makes the creation fail with ENOTDIR.
  std::ofstream(root_ + "/users") << "a file where the home base should be";
  settings_.Server.CreateUserDir = true;
  log::Capture capture;
  Result<std::string> scope = MakeUserDir(settings_, "ann", "", root_);
  ASSERT_FALSE(scope.ok());
  EXPECT_THAT(scope.error().message(),
              StartsWith("failed to create user home dir: [/users/ann]: "));
  EXPECT_THAT(scope.error().message(), HasSubstr("not a directory"));
  // ChainErrno finds the number in the wrapped error, while Errno looks at the outer one alone and
  // gives 0.
  EXPECT_EQ(scope.error().ChainErrno(), ENOTDIR);
  EXPECT_EQ(scope.error().Errno(), 0) << "the errno is wrapped, not carried";
  EXPECT_THAT(capture.Messages(), IsEmpty()) << "the caller logs creation failures";
}

TEST(HomeReaches, SameAboveOrInsideAnotherUsersScope) {
  // Expected results for a new home against one existing scope. A scope above the home counts as
  // reached only if it does not also hold the base: "/users/team" does, "/users" does not.
  const struct {
    const char *home, *other, *base;
    bool reaches;
  } cases[] = {
      {"/users/victim", "/users/victim", "/users", true},  // his very directory
      {"/users/victim", "users/victim/", "/users", true},  // however his scope is written
      {"/users", "/users/victim", "/", true},              // above his directory
      {"/users/team/ann", "/users/team", "/users", true},  // inside a directory of his
      {"/users/ann", "/", "/users", false},                // the administrator's whole root
      {"/users/ann", "", "/users", false},                 // an empty scope is the root too
      {"/users/ann", "/users", "/users", false},           // who holds every home already
      {"/users/ann", "/users/annex", "/users", false},     // a name that merely begins alike
      {"/users/victim2", "/users/victim", "/users", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HomeReaches(c.home, c.other, c.base), c.reaches)
        << c.home << " / " << c.other << " / " << c.base;
  }
}

TEST_F(MakeUserDirTest, AHomeMadeFromTheNameIsNobodyElses) {
  settings_.Server.CreateUserDir = true;
  // The administrator comes first with scope "/", which holds the home base and so blocks nobody;
  // the check has to go on to the second user to find the clash.
  std::vector<users::User> existing(2);
  existing[0].Username = "admin";
  existing[0].Scope = "/";
  existing[1].Username = "victim";
  existing[1].Scope = "/users/victim";
  // Different spellings that all clean to "victim" and so lead to the same directory.
  for (const char* name : {"vic..tim", " victim", "victim ", "victim..", "..victim"}) {
    log::Capture capture;
    Result<std::string> scope = MakeUserDir(settings_, existing, name, "", root_);
    // The streamed value is evaluated only if the assertion fails, and scope holds a value just
    // then.
    ASSERT_FALSE(scope.ok()) << name << " got " << *scope;
    EXPECT_EQ(scope.error(), errors::ErrExist) << name;
    EXPECT_THAT(capture.Messages(),
                ElementsAre("create user: home dir [/users/victim] belongs to user victim"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_)) << "nothing was created";

  // "victor" shares its first letters with "victim" but is a directory of its own, so it is
  // accepted.
  Result<std::string> own = MakeUserDir(settings_, existing, "victor", "", root_);
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(*own, "/users/victor");
  EXPECT_TRUE(IsDir("/users/victor"));
  // A scope given on purpose may be shared.
  Result<std::string> given = MakeUserDir(settings_, existing, "helper", "/users/victim", root_);
  // Accepted although the directory is the other user's scope and CreateUserDir is still set,
  // because the scope was not made from the name.
  ASSERT_TRUE(given.ok()) << given.error().message();
  EXPECT_EQ(*given, "/users/victim");
}

}  // namespace
}  // namespace quenlow::settings
