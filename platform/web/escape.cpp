/*
 * Escapes and unescapes text for URL queries and path segments, leaving the conversion to
 * Boost.URL. Both unescapers share one routine that checks the percent escapes first, so that an
 * error can show the bad one in quoted form. The query and path variants differ in how they treat
 * the plus sign and in which characters they leave alone.
 */
#include "platform/web/escape.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "fmt/format.h"

namespace quenlow::web {
namespace {

namespace urls = boost::urls;

// A slash is not in the set, so "a/b" becomes "a%2Fb" and remains one segment.
constexpr urls::grammar::lut_chars kPathSegmentChars =
    urls::unreserved_chars + urls::grammar::lut_chars("$&+:=@");

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* NamedEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
  }
  return nullptr;
}

// Quotes s for an error message the way a Go-style %q would: printable text as is, quotes and
// backslashes escaped, bytes that are not printable UTF-8 as \xNN.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
    } else if (const char* named = NamedEscape(c)) {
      out += named;
      ++i;
    } else {
      // A complete multi-byte UTF-8 sequence stays as it is; anything else is escaped.
      size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      // The size test comes first so that the loop below never reads past s.
      bool whole = len != 0 && i + len <= s.size();
      for (size_t k = 1; whole && k < len; ++k) {
        whole = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      }
      if (whole) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        // Control bytes without a short name end up here, for example NUL as \x00.
        out += fmt::format("\\x{:02x}", c);
        ++i;
      }
    }
  }
  out += '"';
  return out;
}

// Finds the first malformed escape; success when there is none.
Error CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // In "a%4" the percent sign is at 1 and 1 + 2 reaches the size 3, so it is refused before a
    // missing digit is read.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Error::New("invalid URL escape " + Quote(s.substr(i, 3)));
    }
    i += 2;
  }
  return {};
}

Result<std::string> Unescape(std::string_view s, bool plus_as_space) {
  // Runs before the library's own check because it finds the exact escape: "x%zzy" is reported as
  // "%zz", not as the whole string.
  if (Error err = CheckEscapes(s); !err.ok()) return err;
  auto pct = urls::make_pct_string_view(urls::string_view(s.data(), s.size()));
  if (!pct) return Error::New("invalid URL escape " + Quote(s));
  urls::encoding_opts opts;
  // With this set "a+b" decodes to "a b"; without it the plus stays, as paths need.
  opts.space_as_plus = plus_as_space;
  return pct->decode(opts);
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

std::string QueryEscape(std::string_view s) {
  urls::encoding_opts opts;
  // A space becomes a plus, while a real plus is not unreserved and becomes %2B, so QueryUnescape
  // can tell them apart.
  opts.space_as_plus = true;
  return urls::encode(urls::string_view(s.data(), s.size()), urls::unreserved_chars, opts);
}

std::string PathEscape(std::string_view s) {
  // Default options write a space as %20, since PathUnescape would not turn a plus back into one.
  return urls::encode(urls::string_view(s.data(), s.size()), kPathSegmentChars);
}

}  // namespace quenlow::web
