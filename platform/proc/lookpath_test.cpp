/*
 * Searches a small directory tree built for each fixture test, in which the same names appear with
 * different modes. The list tests pass the directories to LookPathIn explicitly; a last test goes
 * through LookPath and relies on sh being on the process's PATH.
 */
#include "platform/proc/lookpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quenlow::proc {
namespace {

namespace fs = std::filesystem;

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lookpath.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the directory's name can be read from tmpl
    // only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "a");
    // A directory normally has execute bits too, so dirprog shows that the file type is checked as
    // well.
    fs::create_directories(dir_ / "b" / "dirprog");
    File("a/plain", 0644);
    File("b/plain", 0755);
    File("b/prog", 0755);
    File("a/prog", 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void File(const std::string& rel, mode_t mode) {
    // The temporary stream closes at the end of this statement. The chmod that follows sets the
    // exact mode, whatever the umask left.
    std::ofstream(dir_ / rel) << "#!/bin/sh\n";
    ::chmod((dir_ / rel).c_str(), mode);
  }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
};

TEST_F(LookPathTest, SearchesListInOrder) {
  const std::string list = P("a") + ":" + P("b");
  struct Case {
    std::string name, want;
  } cases[] = {
      {"prog", P("a/prog")},    // first directory wins
      {"plain", P("b/plain")},  // a/plain has no execute bit
  };
  for (const Case& c : cases) {
    auto got = LookPathIn(c.name, list);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(LookPathTest, Failures) {
  const std::string list = P("a") + ":" + P("b");
  struct Case {
    std::string name, list, want;
    bool not_found;
  } cases[] = {
      {"dirprog", list, "\"dirprog\": executable file not found in $PATH", true},
      {"missing", list, "\"missing\": executable file not found in $PATH", true},
      {"prog", "", "\"prog\": executable file not found in $PATH", true},
      {"", list, "\"\": executable file not found in $PATH", true},
      {P("a/plain"), list, "\"" + P("a/plain") + "\": permission denied", false},
      {P("b/dirprog"), list, "\"" + P("b/dirprog") + "\": is a directory", false},
      {P("a/none"), list,
       "\"" + P("a/none") + "\": stat " + P("a/none") + ": no such file or directory", false},
  };
  for (const Case& c : cases) {
    auto got = LookPathIn(c.name, c.list);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(Is(got.error(), ErrNotFound), c.not_found) << c.name;
  }
}

TEST_F(LookPathTest, NameWithSlashIsAPath) {
  // The empty list shows that a name with a slash does not depend on it.
  auto got = LookPathIn(P("b/prog"), "");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, P("b/prog"));
}

TEST_F(LookPathTest, EmptyEntryIsCurrentDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "b");
  // The list splits into /nonexistent and two empty entries; the first empty one already gives
  // ./prog.
  auto got = LookPathIn("prog", "/nonexistent::");
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  fs::current_path(cwd);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "./prog");
}

TEST(LookPathEnvTest, UsesProcessPath) {
  auto got = LookPath("sh");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(fs::path(*got).filename(), "sh");
}

}  // namespace
}  // namespace quenlow::proc
