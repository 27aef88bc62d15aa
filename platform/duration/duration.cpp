#include "platform/duration/duration.h"

#include <cstdint>

namespace quenlow::duration {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative duration

// The text quoted for messages; other bytes than printable ASCII are escaped so that a log line
// holding the message stays one readable line.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

Error Invalid(std::string_view text) { return Error::New("time: invalid duration " + Quote(text)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit, 0 for an unknown unit.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return 1000;  // u, µ, μ
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> Parse(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Invalid(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Invalid(text);
    // Whole part: must fit in 2^63, the largest magnitude any unit allows.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return Invalid(text);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return Invalid(text);
    }
    const bool has_whole = i > 0;
    // Fraction: digits past what 64 bits can hold are below a nanosecond of any unit; they are
    // read but ignored.
    uint64_t frac = 0;
    uint64_t scale = 1;
    bool has_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool full = false;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        has_frac = true;
        if (full || frac > (kLimit - 1) / 10 || scale > UINT64_MAX / 10) {
          full = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
    }
    if (!has_whole && !has_frac) return Invalid(text);
    s.remove_prefix(i);
    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return Error::New("time: missing unit in duration " + Quote(text));
    const std::string_view unit = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const uint64_t per = UnitNanos(unit);
    if (per == 0) {
      return Error::New("time: unknown unit " + Quote(unit) + " in duration " + Quote(text));
    }
    if (whole > kLimit / per) return Invalid(text);
    uint64_t v = whole * per;
    if (frac > 0) {
      // In floating point as Go computes it, so that texts such as "0.3333333333333333333h"
      // give the same nanoseconds (20m) in both. frac < scale, so the term is below per.
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(per) / static_cast<double>(scale)));
      if (v > kLimit) return Invalid(text);
    }
    total += v;
    if (total > kLimit) return Invalid(text);
  }
  if (negative) {
    // -2^63 is representable although +2^63 is not.
    return std::chrono::nanoseconds(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
  }
  if (total > kLimit - 1) return Invalid(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros (and a bare ".") left out, in front of
// what out already holds (out is built from the end). Returns v / 10^prec.
uint64_t PrependFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool printed = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    printed = printed || digit != '0';
    if (printed) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (printed) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string Format(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  const bool negative = n < 0;
  // The magnitude of INT64_MIN does not fit in int64_t; unsigned negation handles it.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u == 0) return "0s";
  std::string out;
  if (u < 1000 * 1000 * 1000) {
    // Under a second: the largest unit that keeps a whole part, "1.5ms", "20µs", "7ns".
    int prec = 0;
    if (u < 1000) {
      out = "ns";
    } else if (u < 1000 * 1000) {
      out = "\xc2\xb5s";
      prec = 3;
    } else {
      out = "ms";
      prec = 6;
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace quenlow::duration
