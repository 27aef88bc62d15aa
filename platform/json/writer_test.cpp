/*
 * Pins the writer's output byte for byte: escaping through AppendQuoted alone, then numbers,
 * refused values and nested structure through a Writer. The expected texts are the format itself,
 * so a change that still yields valid JSON can fail here.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quenlow::json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(WriterTest, StringEscapes) {
  struct Case {
    // The input is a std::string, so that a case can carry a NUL byte by giving its length.
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"/slash/", R"("/slash/")"},
      {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      // Invalid UTF-8: a stray continuation byte, a truncated sequence, an overlong form, a
      // surrogate and a code point above U+10FFFF each become one U+FFFD per bad byte.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xff", R"("\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(WriterTest, Numbers) {
  Writer w;
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(-1);
  w.Uint(std::numeric_limits<uint64_t>::max());
  // The values sit on both sides of each switch in notation: 1e20 is plain and 1e21 has an
  // exponent, 1e-6 is plain and 1e-7 has one. 5e-324, the smallest positive double, covers a
  // three-digit exponent.
  for (double d : {0.0, 1.0, -2.5, 0.1, 1e20, 1e21, 1e-6, 1e-7, 123456789.125, 5e-324}) {
    ASSERT_TRUE(w.Double(d).ok());
  }
  ASSERT_TRUE(w.Float(0.1f).ok());
  w.EndArray();
  EXPECT_EQ(w.str(),
            "[-9223372036854775808,-1,18446744073709551615,0,1,-2.5,0.1,100000000000000000000,"
            "1e+21,0.000001,1e-7,123456789.125,5e-324,0.1]");
}

TEST(WriterTest, NonFiniteNumbersAreRefused) {
  Writer w;
  EXPECT_EQ(w.Double(std::nan("")).message(), "json: unsupported float64 value: NaN");
  EXPECT_EQ(w.Double(-INFINITY).message(), "json: unsupported float64 value: -Inf");
  // A refused number must add nothing, not even part of its text.
  EXPECT_EQ(w.str(), "");
}

TEST(WriterTest, StructureAndSeparators) {
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.EndArray();
  // This name follows an empty array, so it checks that the comma still comes, and that names are
  // escaped just as values are.
  w.Key("b<");
  w.BeginObject();
  w.EndObject();
  w.Key("c");
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.RawValue("{\"x\":1}");
  w.String("s");
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"a":[],"b\u003c":{},"c":[null,true,{"x":1},"s"]})");
}

}  // namespace
}  // namespace quenlow::json
