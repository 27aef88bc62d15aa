/*
 * Checks the size arithmetic on both sides of its boundaries, without opening a file or making a
 * mapping.
 */
#include "backend/storage/kvfile/mapping.h"

#include <gtest/gtest.h>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::kvfile::detail {
namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

TEST(Mapping, SizeDoublesFrom32KiBThenStepsByGiB) {
  struct Case {
    uint64_t needed, want;
  } cases[] = {
      {1, 32 * kKiB}, {32 * kKiB, 32 * kKiB}, {32 * kKiB + 1, 64 * kKiB}, {5 * kMiB, 8 * kMiB},
      {kGiB, kGiB},   {kGiB + 1, 2 * kGiB},   {5 * kGiB - 1, 5 * kGiB},
  };
  for (const Case& c : cases) {
    auto got = MappingSize(c.needed);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.needed;
  }
  // 2^62 is already a multiple of 1 GiB, so rounding leaves it alone and the limit check rejects
  // it.
  EXPECT_TRUE(MappingSize(uint64_t{1} << 62).error() == ErrMmapTooLarge);
  EXPECT_EQ(MappingSize(uint64_t{1} << 62).error().message(), "mmap too large");
}

TEST(Mapping, FileGrowsToTheMappingThenBy16MiB) {
  EXPECT_EQ(GrownFileSize(20 * kKiB, 32 * kKiB), 32 * kKiB);
  EXPECT_EQ(GrownFileSize(9 * kMiB, 16 * kMiB), 16 * kMiB);
  // Past 16 MiB the mapping size only selects the rule: 17 + 16 = 33 MiB.
  EXPECT_EQ(GrownFileSize(17 * kMiB, 32 * kMiB), 33 * kMiB);
}

}  // namespace
}  // namespace quenlow::kvfile::detail
