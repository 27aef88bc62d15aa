/*
 * Turns "Cookie" header lines into name and value pairs. Each line is cut at semicolons and each
 * piece at its first equals sign; a piece that fails a check is dropped and parsing goes on. The
 * work is done on views into the header strings, and only accepted pairs are copied.
 */
#include "platform/web/cookie.h"

#include <optional>

#include "platform/text/trim.h"

namespace quenlow::web {
namespace {

bool IsTokenChar(unsigned char c) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

// cookie-octet of RFC 6265, widened to blanks and commas which browsers send in practice.
bool IsCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::optional<std::string_view> CookieValue(std::string_view raw) {
  // The size test keeps a lone quote from serving as both ends; it then fails the byte check.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char c : raw) {
    if (!IsCookieValueByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return raw;
}

}  // namespace

std::vector<Cookie> ParseCookies(const std::vector<std::string>& header_values) {
  std::vector<Cookie> cookies;
  for (std::string_view line : header_values) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = text::TrimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      // "a=b=c" gives the name a and the value b=c; a piece without an equals sign becomes a name
      // with an empty value.
      std::string_view raw = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      bool name_ok = !name.empty();
      // Blanks are no token characters, so "a =1" is dropped.
      for (char c : name) name_ok = name_ok && IsTokenChar(static_cast<unsigned char>(c));
      if (!name_ok) continue;
      std::optional<std::string_view> value = CookieValue(raw);
      if (!value) continue;
      // Repeated names are all kept, in the order sent.
      cookies.push_back(Cookie{std::string(name), std::string(*value)});
    }
  }
  return cookies;
}

}  // namespace quenlow::web
