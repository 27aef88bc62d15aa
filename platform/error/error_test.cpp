/*
 * Pins down the rules callers of Error and Result rely on: identity instead of text comparison,
 * messages that nest through wraps, and an errno that only ChainErrno sees through a wrap. The
 * tests share one sentinel and need no files or system calls.
 */
#include "platform/error/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quenlow {
namespace {

const Error kSentinel = Error::New("the resource does not exist");

TEST(ErrorTest, SuccessIsEmpty) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  EXPECT_EQ(ok.Errno(), 0);
}

TEST(ErrorTest, SentinelsCompareByIdentity) {
  // Same text but a separate Rep, so neither == nor Is may match it to the sentinel.
  Error same_text = Error::New("the resource does not exist");
  EXPECT_FALSE(same_text == kSentinel);
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  EXPECT_FALSE(Is(same_text, kSentinel));
}

TEST(ErrorTest, IsWalksWraps) {
  Error once = Wrapf("reading: %w", kSentinel);
  Error twice = Wrapf("request failed: %w", once);
  EXPECT_EQ(twice.message(), "request failed: reading: the resource does not exist");
  EXPECT_TRUE(Is(twice, kSentinel));
  EXPECT_TRUE(Is(twice, once));
  // The chain runs from wrapper to cause only, so a cause never matches its wrapper.
  EXPECT_FALSE(Is(kSentinel, once));
}

TEST(ErrorTest, OsErrorRendering) {
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {Error::Os(ENOENT, "open", "/a/b"), "open /a/b: no such file or directory"},
      {Error::Os(EACCES, "mkdir"), "mkdir: permission denied"},
      {Error::Os(ENOTEMPTY), "directory not empty"},
  };
  // The rows cover op with path, op alone and neither; the separators must vanish with the missing
  // parts.
  for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.want);
}

TEST(ErrorTest, ErrnoIsNotSeenThroughWraps) {
  Error os = Error::Os(ENOENT, "stat", "/x");
  Error wrapped = Wrapf("describe: %w", os);
  EXPECT_EQ(os.Errno(), ENOENT);
  // The wrapper's own errnum is 0; the next line finds ENOENT one step down.
  EXPECT_EQ(wrapped.Errno(), 0);
  EXPECT_EQ(wrapped.ChainErrno(), ENOENT);
  EXPECT_TRUE(Is(wrapped, os));
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = kSentinel;
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kSentinel));
}

}  // namespace
}  // namespace quenlow
