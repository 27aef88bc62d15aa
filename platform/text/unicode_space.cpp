#include "platform/text/unicode_space.h"

#include <utf8proc.h>

#include "platform/text/utf8.h"

namespace quenlow::text {

bool IsUnicodeSpace(char32_t code) {
  if ((code >= 0x09 && code <= 0x0D) || code == 0x85) return true;
  if (code > 0x10FFFF) return false;
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(code));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  // One pass forwards: where the first character that is not space begins and where the last
  // one ends.
  size_t begin = s.size();
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t code = 0;
    size_t length = DecodeUtf8(s, i, &code);
    const bool space = length != 0 && IsUnicodeSpace(code);
    if (length == 0) length = 1;
    if (!space) {
      if (begin == s.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

}  // namespace quenlow::text
