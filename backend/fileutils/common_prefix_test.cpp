/*
 * Runs CommonPrefix over a table of path lists with "/" as separator, then over dotted names with
 * ".".
 */
#include "backend/fileutils/common_prefix.h"

#include <gtest/gtest.h>

namespace quenlow::fileutils {
namespace {

TEST(CommonPrefixTest, Examples) {
  // Two roots give "/", not "": each becomes "//" once the separator is appended, and only the
  // last one is cut.
  const struct {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"/x/../y/"}, "/y"},
      {{""}, "."},
      {{"/a/b/c", "/a/b/d"}, "/a/b"},
      {{"/a/bc", "/a/bd"}, "/a"},
      {{"/a", "/b"}, ""},
      {{"/a/b", "/a/b"}, "/a/b"},
      {{"abc", "abd"}, "ab"},
      {{"/a/b", "/a/b/c"}, "/a/b"},
      {{"/a/b/c", "/a/b"}, "/a/b"},
      {{"/a/b", "/a/bc"}, "/a"},
      {{"/a//b/./c/", "/a/b/c/d", "/a/b/x"}, "/a/b"},
      {{"/a/b/c", "/a/b/c/d", "/z"}, ""},
      {{"/", "/"}, "/"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& p : c.paths) label += "[" + p + "]";
    // EXPECT lets later rows run after a mismatch; the label tells which paths failed.
    EXPECT_EQ(CommonPrefix('/', c.paths), c.want) << label;
  }
}

TEST(CommonPrefixTest, OtherSeparator) {
  // Cleaning is by "/" whatever the separator; the cut is at the separator given.
  EXPECT_EQ(CommonPrefix('.', {"a.b.c", "a.b.d"}), "a.b");
  // "a.b." and "a.c." share "a.", cut to "a".
  EXPECT_EQ(CommonPrefix('.', {"a.b", "a.c"}), "a");
}

}  // namespace
}  // namespace quenlow::fileutils
