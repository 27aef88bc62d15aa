/*
 * Checks Copy on a stream longer than its buffer and ReadAll on one that ends at once.
 */
#include "platform/io/io.h"

#include <gtest/gtest.h>

namespace quenlow::io {
namespace {

TEST(IoTest, CopyMovesEverythingAcrossBufferBoundaries) {
  std::string big(kCopyBufferSize * 2 + 17, 'x');
  // Marks the first byte of the second buffer-full, so a repeated or swapped chunk would show in
  // the comparison.
  big[kCopyBufferSize] = 'y';
  StringReader src(big);
  StringWriter dst;
  Result<uint64_t> n = Copy(dst, src);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(dst.data(), big);
}

TEST(IoTest, ReadAllOfEmptyStream) {
  StringReader src("");
  Result<std::string> all = ReadAll(src);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "");
}

}  // namespace
}  // namespace quenlow::io
