/*
 * Checks the search query language and the extension rules by tables of inputs and expected
 * results, one loop per table. Query lines go through ParseSearch and are compared field by field;
 * the number parsing and the extension lookup are also called directly. The cases share no state,
 * so they may run in any order. Only the last one reads something of the host, the shared MIME
 * database, and it is skipped where that can't be read.
 */
#include "backend/files/conditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <climits>
#include <map>

namespace quenlow::files {
namespace {

using Conds = std::map<std::string, bool>;

// Several rows pin down what is left once conditions are cut out of the line. "case:exactly"
// leaves the term "ly", and "case:case:exactexact" leaves "case:exact", so the text is not scanned
// again after a removal. "type:a type:b" yields one empty term, while a blank line yields none.
// Quotes around the whole line keep "a|b" in one piece; after "type:image" they stay part of the
// term.
TEST(ParseSearchTest, QueryLines) {
  const struct {
    std::string line;
    Conds conditions;  // every condition, "exact" included
    int64_t larger;
    int64_t smaller;
    std::vector<std::string> terms;
  } cases[] = {
      {"case:exact Report", {{"exact", true}}, 0, 0, {"Report"}},
      {"report", {{"exact", false}}, 0, 0, {"report"}},
      {"case:exactly", {{"exact", true}}, 0, 0, {"ly"}},
      {"type:image cat", {{"exact", false}, {"image", true}}, 0, 0, {"cat"}},
      {"type:music song", {{"exact", false}, {"audio", true}}, 0, 0, {"song"}},
      {"type:file", {{"exact", false}, {"dir", false}}, 0, 0, {}},
      {"type:largerThan=10 movie", {{"exact", false}, {"larger", true}}, 10, 0, {"movie"}},
      {"type:largerThan=abc x", {{"exact", false}, {"larger", true}}, 100, 0, {"x"}},
      {"type:largerThan=0 x", {{"exact", false}, {"larger", true}}, 100, 0, {"x"}},
      {"type:smallerThan=5 x", {{"exact", false}, {"smaller", true}}, 0, 5, {"x"}},
      {"a|b", {{"exact", false}}, 0, 0, {"a", "b"}},
      {"a||b", {{"exact", false}}, 0, 0, {"a", "", "b"}},
      {"\"a|b\"", {{"exact", false}}, 0, 0, {"a|b"}},
      {"type:image \"cat dog\"", {{"exact", false}, {"image", true}}, 0, 0, {"\"cat dog\""}},
      {"mytype:foo bar", {{"exact", false}}, 0, 0, {"my bar"}},
      // Further rules of the language.
      {"cat | dog", {{"exact", false}}, 0, 0, {"cat ", " dog"}},
      {"type:file type:folder x", {{"exact", false}, {"dir", true}}, 0, 0, {"x"}},
      {"type:Image x", {{"exact", false}}, 0, 0, {"x"}},
      {"type:doc type:video type:archive type:audio q",
       {{"exact", false}, {"doc", true}, {"video", true}, {"archive", true}, {"audio", true}},
       0,
       0,
       {"q"}},
      {"type:largerThan=-5 type:smallerThan= x",
       {{"exact", false}, {"larger", true}, {"smaller", true}},
       -5,
       100,
       {"x"}},
      {"x type:image\ty", {{"exact", false}, {"image", true}}, 0, 0, {"x \ty"}},
      {"  \xC2\xA0padded\xE3\x80\x80 ", {{"exact", false}}, 0, 0, {"padded"}},
      {"\"", {{"exact", false}}, 0, 0, {""}},
      {"\"\"", {{"exact", false}}, 0, 0, {""}},
      {"type:a type:b", {{"exact", false}}, 0, 0, {""}},
      {"case:case:exactexact", {{"exact", true}}, 0, 0, {"case:exact"}},
      {"", {{"exact", false}}, 0, 0, {}},
      {"   ", {{"exact", false}}, 0, 0, {}},
      {"case:exact", {{"exact", true}}, 0, 0, {}},
      {"type:image\xFF\xFE x", {{"exact", false}}, 0, 0, {"x"}},
  };
  for (const auto& c : cases) {
    SearchOptions got = ParseSearch(c.line);
    // Copied into an ordered map because an unordered one can't be compared with Conds. Comparing
    // whole maps also catches a surplus condition, and tells "dir" set to false ("type:file") from
    // "dir" absent.
    Conds conds(got.Conditions.begin(), got.Conditions.end());
    EXPECT_EQ(conds, c.conditions) << c.line;
    EXPECT_EQ(got.LargerThan, c.larger) << c.line;
    EXPECT_EQ(got.SmallerThan, c.smaller) << c.line;
    EXPECT_EQ(got.Terms, c.terms) << c.line;
  }
}

TEST(ParseSearchTest, TypeRegexp) {
  std::string f;
  // The literal is split after \xA9 because a hex escape takes in all hex digits that follow, and
  // "b" is one.
  EXPECT_TRUE(
      re2::RE2::PartialMatch("x type:a\xC3\xA9"
                             "b\vz y",
                             typeRegexp(), &f));
  EXPECT_EQ(f,
            "a\xC3\xA9"
            "b\vz");  // vertical tab is not one of the five blanks
  // The blank right after the colon leaves \S+ nothing to match, and it needs at least one
  // character.
  EXPECT_FALSE(re2::RE2::PartialMatch("type: x", typeRegexp()));
}

// Zero is both a value and the sign of failure, so updateSize gives 100 for "0" as for "abc", yet
// keeps -3. One past either 64-bit limit counts as failure and is not clamped:
// "9223372036854775808" gives 0, then 100.
TEST(ConditionsTest, ToIntAndUpdateSize) {
  const struct {
    const char* text;
    int64_t to_int;
    int64_t size;
  } cases[] = {
      {"10", 10, 10},
      {"+7", 7, 7},
      {"-3", -3, -3},
      {"007", 7, 7},
      {"0", 0, 100},
      {"", 0, 100},
      {"+", 0, 100},
      {"-", 0, 100},
      {"abc", 0, 100},
      {"1.5", 0, 100},
      {" 1", 0, 100},
      {"1 ", 0, 100},
      {"1_000", 0, 100},
      {"0x10", 0, 100},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", 0, 100},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"-9223372036854775809", 0, 100},
      {"99999999999999999999999", 0, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInt(c.text), c.to_int) << c.text;
    EXPECT_EQ(updateSize(c.text), c.size) << c.text;
  }
}

TEST(ConditionsTest, Tables) {
  // Order matters here, not just content: detect in file.cpp keeps the last matching option, so
  // moving an entry can change a file's type.
  EXPECT_THAT(AllFiletypeOptions,
              ::testing::ElementsAre("image", "audio", "archive", "video", "doc", "dir", "text"));
  EXPECT_THAT(documentTypes, ::testing::ElementsAre(".word", ".pdf", ".doc", ".docx"));
  EXPECT_THAT(textTypes, ::testing::ElementsAre(".text", ".sh", ".yaml", ".yml", ".json", ".bashrc",
                                                ".zshrc", ".env"));
  EXPECT_THAT(compressedFile, ::testing::ElementsAre(".7z", ".rar", ".zip", ".tar", ".gz", ".xz"));
  EXPECT_EQ(bytesInMegabyte, 1000000);
}

// Rows differ in case on purpose: ".PNG" is still an image through its media type, but ".ZIP"
// misses the case-sensitive archive table. The type is compared as a prefix, so "imag" matches
// ".png" and an empty type matches even ".nothing". ".json" belongs to both "application" and
// "text".
TEST(ConditionsTest, IsMatchingType) {
  const struct {
    const char* ext;
    const char* type;
    bool want;
  } cases[] = {
      {".PNG", "image", true},        {".DOC", "doc", false},  {".json", "text", true},
      {".gz", "archive", true},       {".png", "", true},      {".nothing", "", true},
      {".pdf", "pdf", true},          {".PDF", "pdf", false},  {".pdf", "doc", true},
      {".docx", "doc", true},         {".html", "text", true}, {".svg", "image", true},
      {".sh", "text", true},          {".env", "text", true},  {".ZIP", "archive", false},
      {".7z", "archive", true},       {".png", "dir", false},  {".png", "video", false},
      {".json", "application", true}, {".png", "imag", true},  {".txt", "doc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMatchingType(c.ext, c.type), c.want) << c.ext << " " << c.type;
  }
  // With no option matching an empty extension, detect falls through to the type "blob".
  for (std::string_view option : AllFiletypeOptions) {
    EXPECT_FALSE(IsMatchingType("", option)) << option;
  }
  EXPECT_TRUE(isText(".yml"));
  EXPECT_FALSE(isText(".YML"));
  EXPECT_TRUE(isDoc(".word"));
  EXPECT_FALSE(isDoc(""));
  EXPECT_TRUE(isArchive(".rar"));
  // The whole string must equal a table entry; ending in ".gz" is not enough.
  EXPECT_FALSE(isArchive(".tar.gz"));
}

TEST(ConditionsTest, IsMatchingTypeWithHostDatabase) {
  // GTEST_SKIP returns from the test body, so the checks below run only with a readable database.
  if (::access("/usr/share/mime/globs2", R_OK) != 0) GTEST_SKIP() << "no shared MIME database";
  EXPECT_TRUE(IsMatchingType(".mp4", "video"));
  EXPECT_TRUE(IsMatchingType(".MP3", "audio"));
  EXPECT_TRUE(IsMatchingType(".txt", "text"));
  EXPECT_FALSE(IsMatchingType(".mp4", "audio"));
}

}  // namespace
}  // namespace quenlow::files
