/*
 * Builds JSON text by appending to one string as the caller names values and containers. Each
 * value or key call first runs BeforeValue, which decides on a comma from two pieces of shared
 * state: a stack with one flag per open container, and a flag saying that a key was just written.
 * Text then goes through AppendQuoted and numbers through std::to_chars. Callers must close
 * containers in the order they opened them and give one value after each Key.
 */
#include "platform/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "platform/text/utf8.h"

namespace quenlow::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// Formatting in the caller's own type matters: 0.1f gives "0.1", while the same value widened to
// double would need 0.10000000149011612 to read back.
template <typename F>
Error AppendFloat(std::string& out, F v, const char* kind) {
  if (std::isnan(v)) return Error::New(fmt::format("json: unsupported {} value: NaN", kind));
  if (std::isinf(v)) {
    return Error::New(fmt::format("json: unsupported {} value: {}", kind, v > 0 ? "+Inf" : "-Inf"));
  }
  // Fixed notation is limited to magnitudes below 1e21 and from 1e-6 up, so even a sign and 17
  // significant digits stay far below 64 characters.
  char buf[64];
  F abs = std::fabs(v);
  // Plain decimal notation for everyday magnitudes, exponent notation for the very small and the
  // very large, each with the fewest digits that read back exactly.
  bool exponent = abs != 0 && (abs < F(1e-6) || abs >= F(1e21));
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (exponent) {
    // "1e-07" is written "1e-7".
    size_t n = text.size();
    // For "1e-07", n is 5: "1e-" is kept and "7" follows it. "1e-10" and "5e-324" fail the test
    // and stay whole, and positive exponents start at 21, so they have no padding to drop.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
      return {};
    }
  }
  out.append(text);
  return {};
}

// ASCII bytes that are written as they are: printable ones and DEL, but not the quote, the
// backslash and the three HTML-sensitive characters.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes, most of any name, go in one append.
    size_t run = i;
    while (run < s.size() && IsPlainAscii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    size_t len = text::DecodeUtf8(s, i, &code);
    // A length of zero means no valid sequence starts at i. Only one byte is passed over, so
    // decoding resumes at the very next byte.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it and so no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

Error Writer::Double(double v) {
  // The number is formatted aside first, so a refused value leaves no comma behind and does not
  // use up a pending key.
  std::string text;
  if (Error err = AppendFloat(text, v, "float64"); !err.ok()) return err;
  BeforeValue();
  out_ += text;
  return {};
}

Error Writer::Float(float v) {
  std::string text;
  if (Error err = AppendFloat(text, v, "float32"); !err.ok()) return err;
  BeforeValue();
  out_ += text;
  return {};
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  // Pushed after BeforeValue, which must mark the parent's flag and not the new container's.
  has_items_.push_back(false);
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
}

void Writer::EndObject() {
  // Needs a matching Begin call, as popping an empty stack is undefined. The parent was already
  // marked when this container opened.
  has_items_.pop_back();
  out_ += '}';
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::EndArray() {
  has_items_.pop_back();
  out_ += ']';
}

}  // namespace quenlow::json
