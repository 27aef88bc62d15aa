/*
 * Looks up two digits for each byte, so 0xa5 becomes "a5".
 */
#include "platform/crypto/hex.h"

namespace quenlow::crypto {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, shifting a byte such as 0xa5 unconverted would give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace quenlow::crypto
