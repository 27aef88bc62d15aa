/*
 * Converts bytes to base64 text and back by packing 24 bits at a time into an integer: three bytes
 * on one side, four 6-bit symbols on the other. The encoder has no failure path; the decoder walks
 * the text, gathering symbols in a four-slot group, and stops at the first offset it cannot
 * accept.
 */
#include "platform/json/base64.h"

#include <fmt/format.h>

namespace quenlow::json {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Illegal(size_t offset) {
  return Error::New(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = size - i;
  // One byte fills two symbols, the second with four zero bits at its end: 0x4D gives indexes 19
  // and 16, so "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  size_t n = 0;
  bool done = false;  // padding seen: only line breaks may follow
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (done) return Illegal(i);
    if (c == '=') {
      // Padding completes a group of two or three symbols.
      if (n < 2) return Illegal(i);
      size_t need = 4 - n;
      size_t k = i;
      for (size_t got = 0; got < need; ++k) {
        // Padding cut short by the end of the text is reported at the offset just past the last
        // byte.
        if (k >= text.size()) return Illegal(k);
        if (text[k] == '\r' || text[k] == '\n') continue;
        if (text[k] != '=') return Illegal(k);
        ++got;
      }
      uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (n == 3 ? quad[2] << 6 : 0);
      out.push_back(static_cast<uint8_t>(v >> 16));
      if (n == 3) out.push_back(static_cast<uint8_t>(v >> 8));
      n = 0;
      // k is one past the last "=", and the loop's ++i brings i back to it; without the -1 the
      // byte after the padding would go unchecked.
      i = k - 1;
      done = true;
      continue;
    }
    int s = Sextet(c);
    if (s < 0) return Illegal(i);
    quad[n++] = static_cast<uint32_t>(s);
    if (n == 4) {
      uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out.push_back(static_cast<uint8_t>(v >> 16));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
      n = 0;
    }
  }
  // Input that stops inside a group, such as "TQ" without its padding, ends here.
  if (n != 0) return Illegal(text.size());
  return out;
}

}  // namespace quenlow::json
