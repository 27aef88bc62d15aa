/*
 * Turns a format string and a list of kind-tagged operands into text. Format walks the string,
 * parses each directive into a Directive, has Render produce the text of the next operand, and has
 * Pad fit it to the width. Render chooses Integer, Floating, Hex or Quote by verb and operand
 * kind, and otherwise falls back to Natural, the plain form that Join uses directly. Mistakes in
 * the format end up as "%!" marks in the output. All state lives in locals, so calls do not affect
 * each other.
 */
#include "platform/log/printf.h"

#include <charconv>
#include <cmath>

namespace quenlow::log::internal {
namespace {

struct Directive {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  // -1 means "not given" for both numbers. It must stay distinct from 0, because "%.0f" asks for
  // no decimals while "%f" gets the default of six.
  int width = -1;
  int precision = -1;
};

bool IsNumeric(const Arg& a) {
  return a.kind == Arg::Kind::kSigned || a.kind == Arg::Kind::kUnsigned ||
         a.kind == Arg::Kind::kFloat;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// The first n characters (UTF-8 sequences) of s.
std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
      // The cut falls on the first byte of character n + 1, so a multi-byte sequence is never
      // split.
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Works byte by byte. Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable,
// while other control bytes become "\x" and two hex digits, as 0x1b gives \x1b.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest digits that read back exactly; exponent form for exponents below -4 or from 6 on.
std::string ShortestFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision argument to_chars writes the shortest digits that read back as f. The
  // scientific form comes first because it shows the exponent that decides the layout.
  auto sci = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = s.find('e');
  int exp = 0;
  // from_chars rejects a leading "+", so that sign is skipped, while a "-" is left for it to
  // parse. For 1e+06 it reads "06", giving 6, and the scientific form is returned.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  // This overwrites buf, and with it the bytes s points at, so s must not be used from here on.
  // 100000.0 has exponent 5 and comes out as "100000".
  auto fixed = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

// The kind says which one of the value fields is meaningful. No flags, width or precision apply
// here.
std::string Natural(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kText:
      return a.text;
    case Arg::Kind::kSigned:
      return std::to_string(a.i);
    case Arg::Kind::kUnsigned:
      return std::to_string(a.u);
    case Arg::Kind::kFloat:
      return ShortestFloat(a.f);
    case Arg::Kind::kBool:
      return a.b ? "true" : "false";
    case Arg::Kind::kPointer:
      return a.p == nullptr ? "<nil>" : fmt::format("{}", a.p);
    case Arg::Kind::kNil:
      return "<nil>";
  }
  return "";
}

// A minus sign wins over the "+" flag, and "+" wins over the blank.
std::string SignPrefix(bool negative, const Directive& directive) {
  if (negative) return "-";
  if (directive.plus) return "+";
  if (directive.space) return " ";
  return "";
}

// Formats an integer magnitude in a base, with the sign and "#" prefix, honouring precision as
// the minimum number of digits.
std::string Integer(const Arg& a, int base, bool upper, const Directive& directive) {
  bool negative = a.kind == Arg::Kind::kSigned && a.i < 0;
  // The negation is done in unsigned arithmetic because -INT64_MIN does not fit in int64_t. This
  // way it yields 9223372036854775808.
  uint64_t mag = a.kind == Arg::Kind::kSigned
                     ? (negative ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i))
                     : a.u;
  // Base 2 needs up to 64 digits. to_chars adds no terminator, so the string is built from the end
  // pointer.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, res.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Precision pads the digits before sign and prefix are added, so "%.5d" of -42 gives "-00042".
  if (directive.precision >= 0 && digits.size() < static_cast<size_t>(directive.precision)) {
    digits.insert(0, static_cast<size_t>(directive.precision) - digits.size(), '0');
  }
  std::string prefix = SignPrefix(negative, directive);
  if (directive.sharp) {
    if (base == 16) prefix += upper ? "0X" : "0x";
    // Zero already prints as "0", and precision may have added a leading zero, so no second one is
    // put in front. digits is never empty, since to_chars writes at least one digit.
    if (base == 8 && digits[0] != '0') prefix += "0";
    if (base == 2) prefix += "0b";
  }
  return prefix + digits;
}

std::string Floating(double f, char verb, const Directive& directive) {
  if (std::isnan(f) || std::isinf(f)) return SignPrefix(false, directive) + ShortestFloat(f);
  std::string text;
  // Only "g" without a precision takes the shortest form; "%v" of a float arrives here as "g" too.
  if (verb == 'g' && directive.precision < 0) {
    text = ShortestFloat(f);
  } else {
    int precision = directive.precision < 0 ? 6 : directive.precision;
    // The precision and verb are known only at run time, so a pattern such as "{:.2f}" is built
    // for "%.2f" and passed through fmt::runtime, which skips the compile-time format check.
    std::string pattern = std::string("{:.") + std::to_string(precision) + verb + "}";
    text = fmt::format(fmt::runtime(pattern), f);
  }
  // fmt has already written the minus sign of a negative number, so a prefix is added only when
  // there is none.
  if (text[0] != '-') text = SignPrefix(false, directive) + text;
  return text;
}

std::string Hex(std::string_view s, bool upper) {
  std::string out;
  for (unsigned char c : s) out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
  return out;
}

// A case that does not suit the operand's kind breaks out to the fallback below the switch, which
// is how "%d" of a text prints the text. A verb not listed returns at once with a mark, as
// "%!z(3)". Width is left to Pad.
std::string Render(const Arg& a, char verb, const Directive& directive) {
  bool integer = a.kind == Arg::Kind::kSigned || a.kind == Arg::Kind::kUnsigned;
  switch (verb) {
    case 'd':
      if (integer) return Integer(a, 10, false, directive);
      break;
    case 'x':
    case 'X':
      if (integer) return Integer(a, 16, verb == 'X', directive);
      if (a.kind == Arg::Kind::kText) return Hex(a.text, verb == 'X');
      break;
    case 'o':
      if (integer) return Integer(a, 8, false, directive);
      break;
    case 'b':
      if (integer) return Integer(a, 2, false, directive);
      break;
    case 'c':
      if (integer) {
        // A negative value wraps to a large number, so -1 becomes 0xffffffff and ends in the last
        // branch, which writes U+FFFD.
        uint32_t cp = static_cast<uint32_t>(a.kind == Arg::Kind::kSigned ? a.i : a.u);
        std::string out;
        // The size of the code point picks one to four UTF-8 bytes. 0x4e2d is below 0x10000 and
        // takes three: e4 b8 ad.
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xc0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xe0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x110000) {
          out += static_cast<char>(0xf0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
          out = "\xef\xbf\xbd";
        }
        return out;
      }
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (a.kind == Arg::Kind::kFloat) {
        return Floating(a.f, static_cast<char>(std::tolower(verb)), directive);
      }
      // Integers are accepted by the float verbs, so "%f" of 3 gives "3.000000".
      if (integer) {
        double f =
            a.kind == Arg::Kind::kSigned ? static_cast<double>(a.i) : static_cast<double>(a.u);
        return Floating(f, static_cast<char>(std::tolower(verb)), directive);
      }
      break;
    case 'q':
      // The cut comes before quoting, so precision counts characters of the value and not quotes
      // or escapes. The view into Natural's temporary stays valid because Quote finishes within
      // the same expression.
      return Quote(directive.precision >= 0 ? FirstRunes(Natural(a), directive.precision)
                                            : Natural(a));
    case 's':
    case 'v':
    case 't':
    case 'p':
      break;
    default:
      return std::string("%!") + verb + "(" + Natural(a) + ")";
  }
  // Integers go through Integer here so that flags and precision still count; under "%t" or "%p"
  // they print plainly through Natural.
  if (integer && (verb == 'v' || verb == 's')) return Integer(a, 10, false, directive);
  if (a.kind == Arg::Kind::kFloat) return Floating(a.f, 'g', directive);
  std::string text = Natural(a);
  if (directive.precision >= 0 && a.kind == Arg::Kind::kText) {
    text = std::string(FirstRunes(text, static_cast<size_t>(directive.precision)));
  }
  return text;
}

// Width is measured in characters, not bytes, and text that is already wide enough is never
// shortened.
void Pad(std::string& out, std::string text, const Directive& directive, bool numeric) {
  size_t len = RuneCount(text);
  if (directive.width < 0 || len >= static_cast<size_t>(directive.width)) {
    out += text;
    return;
  }
  size_t fill = static_cast<size_t>(directive.width) - len;
  // "-" overrides "0", since zeros added on the right would change the number's value.
  if (directive.minus) {
    out += text;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    // Zeros go between the sign (or base prefix) and the digits.
    size_t at = 0;
    while (at < text.size() && (text[at] == '-' || text[at] == '+' || text[at] == ' ')) ++at;
    // With "%#06x", 255 renders as "0xff" and the two zeros go after the prefix, giving "0x00ff".
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) at += 2;
    text.insert(at, fill, '0');
    out += text;
  } else {
    out.append(fill, ' ');
    out += text;
  }
}

}  // namespace

// Two cursors advance on their own: i through the format and next through the operands. A
// directive is read in the order flags, width, precision, verb, and takes one operand.
std::string Format(std::string_view format, const Arg* args, size_t count) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Directive directive;
    // A "0" is a flag only before the width starts: in "%05d" the loop takes the 0 and leaves the
    // 5, while in "%10d" it stops at the 1.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') {
        directive.minus = true;
      } else if (f == '+') {
        directive.plus = true;
      } else if (f == '#') {
        directive.sharp = true;
      } else if (f == ' ') {
        directive.space = true;
      } else if (f == '0') {
        directive.zero = true;
      } else {
        break;
      }
    }
    auto number = [&](int* target) {
      int v = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // The value stops growing once it has six digits, so it cannot overflow. Further digits
        // are still consumed, otherwise one of them would be taken for the verb.
        if (v < 100000) v = v * 10 + (format[i] - '0');
        any = true;
        ++i;
      }
      if (any) *target = v;
    };
    number(&directive.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A "." without digits means precision 0, and number leaves the target alone when it finds
      // no digits.
      directive.precision = 0;
      number(&directive.precision);
    }
    // The format ended inside a directive. No operand is taken, so "end %" with 3 also lists that
    // 3 as extra.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (next >= count) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    // Zero padding is kept for output that is a number; "%05s" of 42 is filled with blanks.
    bool numeric = IsNumeric(a) && verb != 's' && verb != 'q' && verb != 'c';
    Pad(out, Render(a, verb, directive), directive, numeric);
  }
  if (next < count) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < count; ++k) {
      if (k > next) out += ", ";
      out += Natural(args[k]);
    }
    out += ")";
  }
  return out;
}

std::string Join(const Arg* args, size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) out += ' ';
    out += Natural(args[k]);
  }
  return out;
}

}  // namespace quenlow::log::internal
