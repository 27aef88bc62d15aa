/*
 * Turns typed values into the bytes used as keys. An operand whose type may differ from the stored
 * member's has to pass through Coerce before EncodeKey, because the width is part of the key: 5
 * takes four bytes as a 32-bit integer and eight as a 64-bit one.
 */
#include "backend/storage/recordstore/key.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/json/writer.h"

namespace quenlow::recordstore {
namespace {

using Kind = json::FieldValue::Kind;

// Fills from the last byte backwards and drops bits above the width: 0x0102 in two bytes gives 01
// 02, and -1 gives ff ff.
std::string BigEndian(uint64_t bits, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return out;
}

bool IsInteger(const json::FieldValue& v) {
  return v.kind == Kind::kSigned || v.kind == Kind::kUnsigned;
}

// The range of an integer of this width and signedness.
bool Fits(const json::FieldValue& like, const json::FieldValue& v) {
  int bits = like.width * 8;
  if (like.kind == Kind::kUnsigned) {
    if (v.kind == Kind::kSigned && v.i < 0) return false;
    uint64_t u = v.kind == Kind::kSigned ? static_cast<uint64_t>(v.i) : v.u;
    // Shifting a 64-bit value by 64 is undefined, so the full width is handled before the shift.
    return bits >= 64 || u < (uint64_t{1} << bits);
  }
  // One byte gives 127 here and -128 below.
  int64_t max = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  int64_t min = -max - 1;
  if (v.kind == Kind::kUnsigned) return v.u <= static_cast<uint64_t>(max);
  return v.i >= min && v.i <= max;
}

}  // namespace

json::FieldValue Value(std::string_view text) {
  json::FieldValue v;
  v.kind = Kind::kText;
  v.text = std::string(text);
  v.zero = text.empty();
  return v;
}

std::string EncodeKey(const json::FieldValue& v) {
  switch (v.kind) {
    case Kind::kText:
    case Kind::kBytes:
      return v.text;
    case Kind::kUnsigned:
      return BigEndian(v.u, v.width);
    case Kind::kSigned:
      // Negative numbers have their top bit set, so in byte order they come after the positive
      // ones.
      return BigEndian(static_cast<uint64_t>(v.i), v.width);
    case Kind::kBool:
      return v.b ? "true" : "false";
    case Kind::kFloat: {
      json::Writer w;
      if (!w.Double(v.f).ok()) return "null";  // NaN and infinities have no JSON text
      return w.Take();
    }
    case Kind::kOther:
      return v.text;
  }
  return v.text;
}

std::optional<json::FieldValue> Coerce(const json::FieldValue& like, const json::FieldValue& v) {
  bool like_text = like.kind == Kind::kText || like.kind == Kind::kBytes;
  bool v_text = v.kind == Kind::kText || v.kind == Kind::kBytes;
  if (like_text) {
    if (v_text) return v;
    return std::nullopt;  // a text member never holds a number or a flag
  }
  if (!IsInteger(like)) return v;
  json::FieldValue n = v;
  // NaN fails the first comparison, as it never equals itself. The size limit lies below 2^63, so
  // the casts are defined: 3.0 becomes 3, while 3.5 matches nothing.
  if (v.kind == Kind::kFloat) {
    // An integral number asked for as a float still names the integer key.
    if (std::trunc(v.f) != v.f || std::fabs(v.f) >= 9.2e18) return std::nullopt;
    n.kind = v.f < 0 ? Kind::kSigned : Kind::kUnsigned;
    n.i = static_cast<int64_t>(v.f);
    n.u = v.f < 0 ? 0 : static_cast<uint64_t>(v.f);
  } else if (!IsInteger(v)) {
    return std::nullopt;
  }
  if (!Fits(like, n)) return std::nullopt;
  // Starting from like gives the result its kind and width. A signed 5 for an unsigned 64-bit
  // member becomes an unsigned 5 of eight bytes; -1 was already refused by Fits.
  json::FieldValue out = like;
  if (like.kind == Kind::kUnsigned) {
    out.u = n.kind == Kind::kSigned ? static_cast<uint64_t>(n.i) : n.u;
    out.zero = out.u == 0;
  } else {
    out.i = n.kind == Kind::kSigned ? n.i : static_cast<int64_t>(n.u);
    out.zero = out.i == 0;
  }
  return out;
}

std::string EncodeCounter(int64_t n) { return BigEndian(static_cast<uint64_t>(n), 8); }

std::optional<int64_t> DecodeCounter(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t bits = 0;
  // Without the unsigned cast, a byte from 0x80 up could be sign-extended and overwrite the bits
  // already gathered.
  for (char c : bytes) bits = (bits << 8) | static_cast<uint8_t>(c);
  return static_cast<int64_t>(bits);
}

}  // namespace quenlow::recordstore
