/*
 * Checks the lexical path functions against tables of inputs and expected results, with no file
 * system involved. The first test runs Clean over its table and uses the same inputs to check two
 * laws: cleaning a clean path changes nothing, and joining to "/" equals cleaning the text with
 * "/" put in front. The second covers Join with single cases, then feeds each table row to Split,
 * Base, Dir and Ext, so that their answers for one path stand side by side.
 */
#include "platform/fs/path.h"

#include <gtest/gtest.h>

namespace quenlow::fs {
namespace {

TEST(PathTest, Clean) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"/a/b/../../../c", "/c"},
      {"a/../..", ".."},
      {"/..", "/"},
      {"abc/./../def", "def"},
      {"..a/b", "..a/b"},
      {"a/.../b", "a/.../b"},
      {"/srv/users/ann/docs/a.txt", "/srv/users/ann/docs/a.txt"},
      {"/.a/..b/b../.../x", "/.a/..b/b../.../x"},
      {"/a/b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"./a", "a"},
      {"../a", "../a"},
      {"a/..", "."},
      {"/a//", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << "Clean(\"" << c.in << "\")";
    // A clean path is its own cleaning.
    EXPECT_EQ(Clean(c.want), c.want) << "Clean(\"" << c.want << "\")";
    // Join drops a doubled slash before it cleans while Clean merges it, and both ways must agree:
    // "/.." gives "/" by either.
    EXPECT_EQ(Join("/", c.in), Clean(std::string("/") + c.in)) << "Join(\"/\", \"" << c.in << "\")";
  }
}

TEST(PathTest, JoinSplitBaseDirExt) {
  EXPECT_EQ(Join({"a", "b", "c"}), "a/b/c");
  EXPECT_EQ(Join({"a", "", "c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join("/srv", "/docs/../a.txt"), "/srv/a.txt");
  EXPECT_EQ(Join("a/", "/b"), "a/b");
  EXPECT_EQ(Join("/srv", "/docs/a.txt"), "/srv/docs/a.txt");
  EXPECT_EQ(Join({"/", "/", "x"}), "/x");
  EXPECT_EQ(Join({"a", "/"}), "a");
  EXPECT_EQ(Join({"/", ""}), "/");
  // Join takes one slash off the second element and gets "a///b", which is not clean yet, so this
  // case goes through Clean.
  EXPECT_EQ(Join({"a//", "//b"}), "a/b");

  // Here dir and file are the raw halves from Split, slashes kept, while dir_clean is what Dir
  // returns. For "/a/../b" they are "/a/../" and "b", and Dir gives "/".
  const struct {
    const char* in;
    const char* dir;
    const char* file;
    const char* base;
    const char* dir_clean;
    const char* ext;
  } cases[] = {
      {"", "", "", ".", ".", ""},
      {"/", "/", "", "/", "/", ""},
      {"a", "", "a", "a", ".", ""},
      {"/a/b.txt", "/a/", "b.txt", "b.txt", "/a", ".txt"},
      {"a/b/", "a/b/", "", "b", "a/b", ""},
      {"///", "///", "", "/", "/", ""},
      {"film.final.mp4", "", "film.final.mp4", "film.final.mp4", ".", ".mp4"},
      {"dir.d/file", "dir.d/", "file", "file", "dir.d", ""},
      {".bashrc", "", ".bashrc", ".bashrc", ".", ".bashrc"},
      {"/x/", "/x/", "", "x", "/x", ""},
      {"/srv/users/ann/a.txt", "/srv/users/ann/", "a.txt", "a.txt", "/srv/users/ann", ".txt"},
      {"/a.txt", "/", "a.txt", "a.txt", "/", ".txt"},
      {"a//b", "a//", "b", "b", "a", ""},
      {"/a/../b", "/a/../", "b", "b", "/", ""},
  };
  for (const auto& c : cases) {
    auto [d, f] = Split(c.in);
    EXPECT_EQ(d, c.dir) << c.in;
    EXPECT_EQ(f, c.file) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir_clean) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
  EXPECT_TRUE(IsAbs("/a"));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs(""));
}

}  // namespace
}  // namespace quenlow::fs
