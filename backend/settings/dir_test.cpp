#include "backend/settings/dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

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
    char tmpl[] = "/tmp/quenlow-userdir-XXXXXX";
    root_ = mkdtemp(tmpl);
    settings_.Server.UserHomeBasePath = "/users";
  }
  ~MakeUserDirTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  bool IsDir(const std::string& scope) const {
    return std::filesystem::is_directory(root_ + scope);
  }

  std::string root_;
  Settings settings_;
};

TEST_F(MakeUserDirTest, CreatesTheScopeOrTheHome) {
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
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_).parent_path() / "outside"));
  // Again: an existing directory is no error.
  EXPECT_TRUE(MakeUserDir(settings_, "ann", "/projects/a", root_).ok());
}

TEST_F(MakeUserDirTest, RefusesNamesThatCleanToNothing) {
  settings_.Server.CreateUserDir = true;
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
  std::ofstream(root_ + "/users") << "a file where the home base should be";
  settings_.Server.CreateUserDir = true;
  log::Capture capture;
  Result<std::string> scope = MakeUserDir(settings_, "ann", "", root_);
  ASSERT_FALSE(scope.ok());
  EXPECT_THAT(scope.error().message(),
              StartsWith("failed to create user home dir: [/users/ann]: "));
  EXPECT_THAT(scope.error().message(), HasSubstr("not a directory"));
  EXPECT_EQ(scope.error().ChainErrno(), ENOTDIR);
  EXPECT_EQ(scope.error().Errno(), 0) << "the errno is wrapped, not carried";
  EXPECT_THAT(capture.Messages(), IsEmpty()) << "the caller logs creation failures";
}

}  // namespace
}  // namespace quenlow::settings
