/*
 * Pins the exact bytes of status lines, header fields and chunk size lines, along with the answers
 * of the body and token checks.
 */
#include "platform/httpserver/wire.h"

#include <gtest/gtest.h>

namespace quenlow::httpserver {
namespace {

TEST(WireTest, StatusLines) {
  EXPECT_EQ(StatusLine(200), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(StatusLine(431), "HTTP/1.1 431 Request Header Fields Too Large\r\n");
  // A code without a known phrase still has the blank after it, here and for 999.
  EXPECT_EQ(StatusLine(599), "HTTP/1.1 599 \r\n");
  EXPECT_EQ(StatusLine(100), "HTTP/1.1 100 Continue\r\n");
  EXPECT_EQ(StatusLine(304), "HTTP/1.1 304 Not Modified\r\n");
  EXPECT_EQ(StatusLine(999), "HTTP/1.1 999 \r\n");
}

TEST(WireTest, BodyAllowed) {
  for (int s : {100, 101, 199, 204, 304}) EXPECT_FALSE(BodyAllowedForStatus(s)) << s;
  for (int s : {200, 201, 206, 301, 404, 500}) EXPECT_TRUE(BodyAllowedForStatus(s)) << s;
}

TEST(WireTest, FieldsCannotBreakOutOfTheirLine) {
  web::Header h;
  // CR and LF each become one blank, which is why the expected line has two blanks after "one".
  h.Set("X-A", "one\r\nSet-Cookie: evil=1");
  h.Add("X-A", "  two\t");
  // The blank, the colon and the empty name are each invalid, so none of these three fields shows
  // up in the output.
  h.Set("Bad Name", "v");
  h.Set("X:Colon", "v");
  h.Set("", "v");
  std::string out;
  AppendFields(h, out);
  EXPECT_EQ(out, "X-A: one  Set-Cookie: evil=1\r\nX-A: two\r\n");
}

TEST(WireTest, TokensInCommaLists) {
  EXPECT_TRUE(HasToken({"keep-alive, Close"}, "close"));
  EXPECT_TRUE(HasToken({"a", " close "}, "close"));
  EXPECT_FALSE(HasToken({"closed", "x,y"}, "close"));
  EXPECT_FALSE(HasToken({}, "close"));
}

TEST(WireTest, ChunkSizes) {
  EXPECT_EQ(ChunkSizeLine(0), "0\r\n");
  EXPECT_EQ(ChunkSizeLine(255), "ff\r\n");
  // 65536 is 16 to the fourth power, so it needs five hexadecimal digits.
  EXPECT_EQ(ChunkSizeLine(65536), "10000\r\n");
}

}  // namespace
}  // namespace quenlow::httpserver
