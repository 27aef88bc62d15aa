/*
 * Pins down the names and numbers of the image enums in both directions: enum to text through the
 * name tables and String, text to enum through the value tables and the parse functions. One
 * template does the checking for all three enums; a second test covers input that has no table
 * entry.
 */
#include "backend/img/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace quenlow::img {
namespace {

// One expected row: the enum value, the integer it must have, and its text.
template <typename E>
struct Named {
  E value;
  int number;
  std::string name;
};

// Both tables agree with the listed pairs, hold nothing else, and String/Parse follow them.
template <typename E, typename Parse>
void CheckTables(const std::vector<Named<E>>& want, const std::unordered_map<E, std::string>& names,
                 const std::unordered_map<std::string, E>& values, Parse parse) {
  // Equal sizes plus a successful lookup of each wanted row leave no room for an extra entry; at()
  // throws when a row is missing.
  EXPECT_EQ(names.size(), want.size());
  EXPECT_EQ(values.size(), want.size());
  for (const Named<E>& n : want) {
    EXPECT_EQ(static_cast<int>(n.value), n.number) << n.name;
    EXPECT_EQ(names.at(n.value), n.name);
    EXPECT_EQ(values.at(n.name), n.value);
    EXPECT_EQ(String(n.value), n.name);
    Result<E> parsed = parse(n.name);
    ASSERT_TRUE(parsed.ok()) << n.name;
    EXPECT_EQ(*parsed, n.value);
  }
}

TEST(Preview, TablesBothWays) {
  CheckTables<Format>({{Format::kJpeg, 0, "jpeg"},
                       {Format::kPng, 1, "png"},
                       {Format::kGif, 2, "gif"},
                       {Format::kTiff, 3, "tiff"},
                       {Format::kBmp, 4, "bmp"}},
                      FormatNames(), FormatValues(), ParseFormat);
  CheckTables<Quality>(
      {{Quality::kHigh, 0, "high"}, {Quality::kMedium, 1, "medium"}, {Quality::kLow, 2, "low"}},
      QualityNames(), QualityValues(), ParseQuality);
  CheckTables<ResizeMode>({{ResizeMode::kFit, 0, "fit"}, {ResizeMode::kFill, 1, "fill"}},
                          ResizeModeNames(), ResizeModeValues(), ParseResizeMode);
}

TEST(Preview, UnknownNamesAndValues) {
  // Matching is exact: other case, a leading space, the short form jpg and an empty name are all
  // refused.
  for (const char* name : {"JPEG", "jpg", "webp", "", " png"}) {
    Result<Format> f = ParseFormat(name);
    ASSERT_FALSE(f.ok()) << name;
    EXPECT_EQ(f.error(), ErrUnsupportedFormat);
  }
  EXPECT_EQ(ErrUnsupportedFormat.message(), "unsupported image format");
  Result<Quality> q = ParseQuality("best");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message(), "unknown image quality \"best\"");
  Result<ResizeMode> m = ParseResizeMode("Fill");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "unknown resize mode \"Fill\"");
  // A number without a name still prints, as the type and the number.
  EXPECT_EQ(String(static_cast<Format>(9)), "Format(9)");
  EXPECT_EQ(String(static_cast<Quality>(-1)), "Quality(-1)");
  EXPECT_EQ(String(static_cast<ResizeMode>(2)), "ResizeMode(2)");
}

}  // namespace
}  // namespace quenlow::img
