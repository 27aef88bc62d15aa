// ASCII case folding for names that compare without case: URL schemes, content codings, file
// extensions, JSON member names. Letters outside ASCII are left as they are. Stateless; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::text {

// c with A-Z made a-z.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with A-Z made a-z.
std::string LowerAscii(std::string_view s);

// Whether every byte of s is ASCII (below 0x80); read eight bytes at a time.
bool IsAscii(std::string_view s);

}  // namespace quenlow::text
