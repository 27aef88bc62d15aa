/*
 * Folds letter case and tests for ASCII over whole strings, keeping no state between calls.
 */
#include "platform/text/ascii_case.h"

#include <cstdint>
#include <cstring>

namespace quenlow::text {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsAscii(std::string_view s) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  // OR keeps the top bit of each byte seen, so one test covers both loops; empty input gives true.
  return (high & 0x8080808080808080u) == 0;
}

}  // namespace quenlow::text
