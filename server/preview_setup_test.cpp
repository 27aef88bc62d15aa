/*
 * Checks the reading of cache sizes and the choice of the cache directory. The second test creates
 * real services in a temporary directory, first with directories that must be refused, then with
 * ones that must work.
 */
#include "server/preview_setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testutil/temp_dir.h"

namespace quenlow::server {
namespace {

TEST(ParseByteSizeTest, ReadsNumbersWithUnits) {
  const struct {
    const char* text;
    int64_t bytes;
  } good[] = {{"0", 0}, {"1048576", 1048576}, {"64K", 64 << 10}, {"512M", int64_t(512) << 20},
              {"2G", int64_t(2) << 30}, {"3m", int64_t(3) << 20}};
  for (const auto& c : good) {
    Result<int64_t> got = parseByteSize(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
  // In order: no text, no number, a sign, a fraction, a two-letter unit, an unknown unit, and more
  // digits than the parser takes, which fails before the unit is looked at.
  for (const char* bad : {"", "M", "-1", "1.5G", "12MB", "1T", "99999999999999999999G"}) {
    EXPECT_FALSE(parseByteSize(bad).ok()) << bad;
  }
}

TEST(MakePreviewServiceTest, KeepsTheCacheOutOfTheRoot) {
  testutil::TempDir tmp("previewsetup");
  img::ImageProcessors processors(2);
  ServeFlags flags;
  const std::string root = tmp.Path("root");
  // A directory below the root, the root itself, and a path that is seen to be root/b only once it
  // is normalized.
  for (const std::string& inside : {root + "/cache", root, root + "/./a/../b/"}) {
    flags.cache_dir = inside;
    Result<std::shared_ptr<img::PreviewService>> s =
        makePreviewService(flags, tmp.Path("q.db"), root, processors);
    ASSERT_FALSE(s.ok()) << inside;
    // The message is checked so that some other failure, such as a cache that cannot be opened,
    // does not pass for this refusal.
    EXPECT_NE(s.error().message().find("inside the root"), std::string::npos);
  }
  flags.cache_dir = tmp.Path("rootless");  // shares the root's name as a prefix only
  EXPECT_TRUE(makePreviewService(flags, tmp.Path("q.db"), root, processors).ok());
  // Without the flag the directory comes from the database path, which lies beside the root and
  // not in it.
  flags.cache_dir.reset();
  ASSERT_TRUE(makePreviewService(flags, tmp.Path("q.db"), root, processors).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("q.db.previews")));
}

}  // namespace
}  // namespace quenlow::server
