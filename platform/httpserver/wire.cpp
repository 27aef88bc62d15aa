/*
 * Produces the text of HTTP/1.1 reply heads and chunk size lines, and answers small questions
 * about statuses, names and header values. AppendFields adds to the caller's string, so fields can
 * follow a status line in one buffer; it does not write the blank line that ends the head.
 */
#include "platform/httpserver/wire.h"

#include <fmt/format.h>

#include <cctype>

#include "platform/text/trim.h"
#include "platform/web/status_text.h"

namespace quenlow::httpserver {
namespace {

// Takes an unsigned char because isalnum is undefined for negative values other than EOF.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool BodyAllowedForStatus(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

std::string StatusLine(int status) {
  // The digit loop below fills exactly three places, so codes of any other width are formatted
  // here.
  if (status < 100 || status > 999) {
    return fmt::format("HTTP/1.1 {:03d} {}\r\n", status, web::StatusText(status));
  }
  // Every reply begins with one: written out without a format call.
  const std::string_view text = web::StatusText(status);
  std::string line = "HTTP/1.1 000 ";
  // "HTTP/1.1 " is 9 characters long, so the digits belong at 9 to 11 and are written last first:
  // 431 puts 1 at 11, 3 at 10 and 4 at 9.
  for (size_t i = 11, n = static_cast<size_t>(status); i >= 9; --i, n /= 10) {
    line[i] = static_cast<char>('0' + n % 10);
  }
  line.reserve(line.size() + text.size() + 2);
  line += text;
  line += "\r\n";
  return line;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void AppendFields(const web::Header& header, std::string& out) {
  size_t room = 0;
  for (const auto& [name, values] : header.fields()) {
    // The 4 covers the colon, the blank and the CRLF. Fields dropped below are counted too, so
    // this is an upper bound.
    for (const std::string& value : values) room += name.size() + value.size() + 4;
  }
  out.reserve(out.size() + room + 2);
  for (const auto& [name, values] : header.fields()) {
    if (!ValidFieldName(name)) continue;
    for (const std::string& value : values) {
      out += name;
      out += ": ";
      size_t start = out.size();
      out += text::TrimBlanks(value);
      // Starts at the value just appended, leaving earlier output untouched; one character
      // replaces one, so the length stays the same.
      for (size_t i = start; i < out.size(); ++i) {
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
      }
      out += "\r\n";
    }
  }
}

bool HasToken(const std::vector<std::string>& values, std::string_view token) {
  for (std::string_view value : values) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      // Whole elements are compared, so "closed" does not match "close". Without a comma the
      // substr takes all that remains, and the loop ends after it.
      if (EqualFold(text::TrimBlanks(value.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string ChunkSizeLine(size_t n) { return fmt::format("{:x}\r\n", n); }

}  // namespace quenlow::httpserver
