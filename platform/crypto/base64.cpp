/*
 * Converts bytes to base64 text and back in four encodings that differ only in alphabet and
 * padding. Encoding takes three bytes at a time and treats one or two leftover bytes separately.
 * Decoding looks characters up in a table, gathers their bits into bytes, and checks length and
 * padding only after the first character outside the alphabet or the end of the text.
 */
#include "platform/crypto/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace quenlow::crypto {
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable table{};
  // Zero is a valid value, so bytes outside the alphabet need -1. "=" is among them, which is how
  // padding ends the decoding loop.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr DecodeTable kStdDecode = MakeDecodeTable(kStdAlphabet);
constexpr DecodeTable kUrlDecode = MakeDecodeTable(kUrlAlphabet);

bool IsUrl(Base64Encoding enc) {
  return enc == Base64Encoding::kUrl || enc == Base64Encoding::kRawUrl;
}

bool IsPadded(Base64Encoding enc) {
  return enc == Base64Encoding::kStd || enc == Base64Encoding::kUrl;
}

Error IllegalAt(size_t offset) {
  return Error::New(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string Base64Encode(std::string_view data, Base64Encoding enc) {
  const char* alphabet = IsUrl(enc) ? kUrlAlphabet : kStdAlphabet;
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  // Missing bytes count as zero bits: "f" is 0x66, giving the values 25 and 32, "Zg".
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(alphabet[v >> 18 & 63]);
  out.push_back(alphabet[v >> 12 & 63]);
  if (rest == 2) out.push_back(alphabet[v >> 6 & 63]);
  if (IsPadded(enc)) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc) {
  const DecodeTable& table = IsUrl(enc) ? kUrlDecode : kStdDecode;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) break;
    // At most 12 of these bits are still needed, so masking drops only bits already written out.
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "Zg", acc is 25 << 6 | 32 = 1632 with 12 bits; 1632 >> 4 is 102, "f", and four bits
      // stay unused.
      out.push_back(static_cast<char>(acc >> bits & 0xff));
    }
  }
  const size_t data_chars = i;
  // One character alone cannot carry a byte: the text was cut.
  if (data_chars % 4 == 1) return IllegalAt(data_chars - 1);
  if (i == text.size()) {
    if (IsPadded(enc) && data_chars % 4 != 0) return IllegalAt(data_chars);
    return out;
  }
  // Only padding may follow, exactly as much as completes the last group, and nothing after it.
  if (!IsPadded(enc) || text[i] != '=' || data_chars % 4 == 0) return IllegalAt(i);
  // Remainders 0 and 1 were refused above, so this is 2 or 1.
  const size_t pads = 4 - data_chars % 4;
  for (size_t k = 0; k < pads; ++k, ++i) {
    // Padding that ends early reports the text's length: "Zg=" fails at 3.
    if (i >= text.size() || text[i] != '=') return IllegalAt(i);
  }
  if (i != text.size()) return IllegalAt(i);
  return out;
}

}  // namespace quenlow::crypto
