/*
 * Pins down the name rules, the bounded copy and the checksum with fixed inputs and results. The
 * copy tests check the reported count as well as the returned error, since callers depend on both.
 */
#include "platform/archive/member.h"

#include <gtest/gtest.h>

#include "platform/archive/archive.h"
#include "platform/archive/crc32c.h"

namespace quenlow::archive {
namespace {

TEST(MemberTest, CleanMemberName) {
  struct Case {
    std::string_view in;
    const char* want;  // nullptr: refused
  };
  // Refused names cover each rule: empty, absolute, dot elements at any position, doubled slashes
  // and a NUL. The NUL case needs its explicit length, or the view would end at "x". "..." is an
  // ordinary name and passes.
  const Case cases[] = {
      {"a.txt", "a.txt"}, {"a/b/c", "a/b/c"}, {"dir/", "dir"},    {"...", "..."},
      {"a b,c", "a b,c"}, {"", nullptr},      {"/", nullptr},     {"/abs", nullptr},
      {"a//b", nullptr},  {".", nullptr},     {"..", nullptr},    {"a/../b", nullptr},
      {"a/./b", nullptr}, {"a/..", nullptr},  {"dir//", nullptr}, {{"x\0y", 3}, nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> got = CleanMemberName(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.in;
    } else {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(MemberTest, IsCompressedName) {
  for (std::string_view name : {"a.jpg", "dir/b.PNG", "x.tar.gz", "c.zip", "d.docx", "e.mp4"}) {
    EXPECT_TRUE(IsCompressedName(name)) << name;
  }
  // Near misses: no dot at all, only a leading dot, an extension's name used as a directory, and a
  // listed extension that is not the last one.
  for (std::string_view name : {"a.txt", "jpg", ".png", "zip/readme", "a.jpg.txt", "b.bmp"}) {
    EXPECT_FALSE(IsCompressedName(name)) << name;
  }
}

TEST(MemberTest, CopyContentTakesExactlyTheSize) {
  // The size asked for below is one more than the run of 'a', so exactly the 't' of "tail" must
  // arrive and "ail" must stay unread.
  io::StringReader src(std::string(io::kCopyBufferSize + 10, 'a') + "tail");
  std::string got;
  uint64_t copied = 0;
  auto sink = [&got](std::string_view d) -> Error {
    got.append(d);
    return {};
  };
  EXPECT_TRUE(CopyContent(src, io::kCopyBufferSize + 11, sink, &copied).ok());
  EXPECT_EQ(copied, io::kCopyBufferSize + 11);
  EXPECT_EQ(got.size(), copied);
  EXPECT_EQ(got.back(), 't');

  io::StringReader short_src("abc");
  // Three of five bytes exist: they still reach the sink and are counted before the error comes
  // back.
  EXPECT_TRUE(Is(CopyContent(short_src, 5, sink, &copied), ErrShortContent));
  EXPECT_EQ(copied, 3u);
}

TEST(Crc32cTest, KnownValues) {
  // Check values of the iSCSI polynomial (RFC 3720, B.4) and the catalogue's "123456789".
  EXPECT_EQ(Crc32c(0, "123456789"), 0xe3069283u);
  EXPECT_EQ(Crc32c(0, std::string(32, '\0')), 0x8a9136aau);
  EXPECT_EQ(Crc32c(0, std::string(32, '\xff')), 0x62a8ab43u);
  std::string inc;
  for (int i = 0; i < 32; ++i) inc.push_back(static_cast<char>(i));
  EXPECT_EQ(Crc32c(0, inc), 0x46dd794eu);
  // Continuing across pieces equals one pass.
  EXPECT_EQ(Crc32c(Crc32c(0, "12345"), "6789"), 0xe3069283u);
}

}  // namespace
}  // namespace quenlow::archive
