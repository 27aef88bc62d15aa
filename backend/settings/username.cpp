#include "backend/settings/username.h"

#include "platform/text/utf8.h"

namespace quenlow::settings {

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
  // RE2 does not match bytes that are not UTF-8 at all; they are characters to replace like any
  // other, so they become U+FFFD first.
  out = text::ValidUtf8(out);
  re2::RE2::GlobalReplace(&out, InvalidUsernameChars(), "-");
  re2::RE2::GlobalReplace(&out, HyphenRuns(), "-");
  return out;
}

}  // namespace quenlow::settings
