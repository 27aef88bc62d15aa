#include "backend/settings/username.h"

namespace quenlow::settings {
namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xbfu)) return 0;
  }
  return len;
}

// RE2 does not match bytes that are not UTF-8 at all; they are characters to replace like any
// other, so they become U+FFFD first.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = SequenceLength(s, i);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

const re2::RE2& InvalidUsernameChars() {
  static const re2::RE2* re = new re2::RE2(R"([^0-9A-Za-z@_\-.])");
  return *re;
}

const re2::RE2& HyphenRuns() {
  static const re2::RE2* re = new re2::RE2(R"([\-]+)");
  return *re;
}

std::string CleanUsername(std::string_view name) {
  size_t begin = name.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  size_t end = name.find_last_not_of(' ');
  name = name.substr(begin, end - begin + 1);

  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 2, "..") == 0) {
      i += 2;
    } else {
      out += name[i++];
    }
  }
  out = ValidUtf8(out);
  re2::RE2::GlobalReplace(&out, InvalidUsernameChars(), "-");
  re2::RE2::GlobalReplace(&out, HyphenRuns(), "-");
  return out;
}

}  // namespace quenlow::settings
