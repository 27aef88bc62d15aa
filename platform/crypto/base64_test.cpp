/*
 * Tests base64 in all four encodings with fixed vectors, round trips and malformed texts. The
 * vectors pin the exact text, which round trips cannot do, since they show only that encoder and
 * decoder agree.
 */
#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

namespace quenlow::crypto {
namespace {

using E = Base64Encoding;

// One input with its expected text in each encoding. The bytes 0xfb 0xff split into the values 62,
// 63 and 60, and the first two are where the alphabets differ.
struct Vector {
  std::string data;
  std::string std, raw_std, url, raw_url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const Vector kVectors[] = {
    {"", "", "", "", ""},
    {"f", "Zg==", "Zg", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "+/8", "-_8=", "-_8"},
    {std::string("\x00\xfb\xef\xbe", 4), "APvvvg==", "APvvvg", "APvvvg==", "APvvvg"},
};

TEST(Base64Test, EncodesAndDecodesEveryVariant) {
  for (const Vector& v : kVectors) {
    const std::pair<E, std::string> forms[] = {
        {E::kStd, v.std}, {E::kRawStd, v.raw_std}, {E::kUrl, v.url}, {E::kRawUrl, v.raw_url}};
    for (const auto& [enc, text] : forms) {
      EXPECT_EQ(Base64Encode(v.data, enc), text);
      Result<std::string> back = Base64Decode(text, enc);
      // Stops the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
      EXPECT_EQ(*back, v.data);
    }
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (E enc : {E::kStd, E::kRawStd, E::kUrl, E::kRawUrl}) {
    // 37 leaves remainder 1 when divided by 3, so successive lengths 0, 37 and 74 end in a full
    // group, one extra byte and two. From length 148 on, the prefixes include bytes above 127,
    // which would expose sign extension.
    for (size_t n = 0; n <= all.size(); n += 37) {
      Result<std::string> back = Base64Decode(Base64Encode(all.substr(0, n), enc), enc);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, all.substr(0, n));
    }
  }
}

// Compares whole messages, so the offset is checked too. Missing padding is reported at the end of
// the text, a lone leftover character at its own position: 4 for "Zm9vY".
TEST(Base64Test, RefusesMalformedText) {
  const struct {
    E enc;
    // A std::string rather than a C string, so that a case can hold a NUL byte.
    std::string text;
    std::string message;
  } kCases[] = {
      {E::kStd, "Zg", "illegal base64 data at input byte 2"},        // padding missing
      {E::kStd, "Zg=", "illegal base64 data at input byte 3"},       // padding cut
      {E::kStd, "Zg===", "illegal base64 data at input byte 4"},     // too much padding
      {E::kStd, "Z===", "illegal base64 data at input byte 0"},      // one character
      {E::kStd, "Zm9v=", "illegal base64 data at input byte 4"},     // padding after a full group
      {E::kStd, "Zg==Zg==", "illegal base64 data at input byte 4"},  // data after padding
      {E::kStd, "Zm9v\n", "illegal base64 data at input byte 4"},    // line break
      {E::kStd, "Zm 9v", "illegal base64 data at input byte 2"},
      {E::kStd, "-_8=", "illegal base64 data at input byte 0"},      // URL alphabet
      {E::kUrl, "+/8=", "illegal base64 data at input byte 0"},      // standard alphabet
      {E::kRawUrl, "Zg==", "illegal base64 data at input byte 2"},   // padding where none is
      {E::kRawUrl, "Zm9vY", "illegal base64 data at input byte 4"},  // one character left over
      {E::kRawStd, std::string("Zm\0v", 4), "illegal base64 data at input byte 2"},
  };
  for (const auto& c : kCases) {
    Result<std::string> got = Base64Decode(c.text, c.enc);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quenlow::crypto
