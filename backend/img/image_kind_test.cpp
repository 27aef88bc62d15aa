/*
 * Checks SniffImageKind on short handmade heads: the supported signatures must give their kinds,
 * and near misses must give ErrUnsupportedFormat.
 */
#include "backend/img/image_kind.h"

#include <gtest/gtest.h>

#include "backend/img/preview.h"

namespace quenlow::img {
namespace {

using namespace std::string_view_literals;

TEST(SniffImageKind, KnowsTheSupportedKindsByTheirFirstBytes) {
  // The sv suffix is needed because a zero byte would cut a plain C string short. "\x18" is split
  // from "ftyp" since f is a hex digit and would join the escape. The BMP head is exactly 26
  // bytes, the shortest accepted.
  const struct {
    std::string_view head;
    ImageKind kind;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0rest"sv, ImageKind::kJpeg},
      {"\x89PNG\r\n\x1A\n\0\0"sv, ImageKind::kPng},
      {"GIF89a\x01\0"sv, ImageKind::kGif},
      {"GIF87a\x01\0"sv, ImageKind::kGif},
      {"II*\0\x08\0\0\0"sv, ImageKind::kTiff},
      {"MM\0*\0\0\0\x08"sv, ImageKind::kTiff},
      {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0"sv, ImageKind::kBmp},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, ImageKind::kWebp},
      {"\0\0\0\x18""ftypheic\0\0\0\0"sv, ImageKind::kHeif},
      {"\0\0\0\x1C""ftypavif\0\0\0\0"sv, ImageKind::kHeif},
  };
  for (const auto& c : cases) {
    Result<ImageKind> kind = SniffImageKind(c.head);
    ASSERT_TRUE(kind.ok()) << c.head;
    EXPECT_EQ(*kind, c.kind) << c.head;
  }
}

TEST(SniffImageKind, RefusesEverythingElse) {
  // The near misses are two of JPEG's three bytes, a bare "BM", a RIFF file holding WAVE, and an
  // ftyp box whose brand, mp42, is not in the list.
  for (std::string_view head : {""sv, "\xFF\xD8"sv, "<svg xmlns="sv, "%PDF-1.7"sv, "BM"sv,
                                "RIFF\x10\0\0\0WAVEfmt "sv, "\0\0\0\x18""ftypmp42"sv,
                                "<html>"sv}) {
    Result<ImageKind> kind = SniffImageKind(head);
    ASSERT_FALSE(kind.ok()) << head;
    EXPECT_TRUE(Is(kind.error(), ErrUnsupportedFormat));
  }
}

}  // namespace
}  // namespace quenlow::img
