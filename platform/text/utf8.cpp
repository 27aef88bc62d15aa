/*
 * Decodes UTF-8 one sequence at a time: the lead byte fixes the length and the range of the second
 * byte, and each later byte adds six bits. ValidUtf8 walks a string with that decoder.
 */
#include "platform/text/utf8.h"

namespace quenlow::text {

size_t DecodeUtf8(std::string_view s, size_t i, char32_t* code) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned b0 = byte(i);
  size_t len;
  char32_t cp;
  unsigned lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
  if (b0 < 0x80) {
    len = 1;
    cp = b0;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0f;
    // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would be
    // a surrogate.
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned b = byte(i + k);
    unsigned min = k == 1 ? lo : 0x80;
    unsigned max = k == 1 ? hi : 0xbf;
    if (b < min || b > max) return 0;
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3f);
  }
  if (code != nullptr) *code = cp;
  return len;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = DecodeUtf8(s, i);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      // Skipping a single byte lets a valid character right after a broken sequence still be
      // found.
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace quenlow::text
