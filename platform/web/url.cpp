#include "platform/web/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/web/escape.h"

namespace quenlow::web {
namespace {

bool IsPathByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@%/").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Whether Boost.URL may be given the text. Its 1.81 parser trips an internal assertion when the
// byte right after an absolute URI's scheme can start neither a path nor "//" ("http:<", "a:]",
// "a:#"), so such targets are refused before it sees them, as are bytes no URI holds at all;
// no valid target is among them.
bool SafeForBoostURL(std::string_view s, bool absolute) {
  for (unsigned char c : s) {
    if (!IsPathByte(c) && c != '?' && c != '#' && c != '[' && c != ']') return false;
  }
  if (!absolute) return true;
  size_t colon = s.find(':');
  return colon == std::string_view::npos || colon + 1 == s.size() ||
         IsPathByte(static_cast<unsigned char>(s[colon + 1]));
}

}  // namespace

std::string URL::EscapedPath() const {
  if (!raw_path.empty()) return raw_path;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out += PathEscape(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string URL::RequestURI() const {
  std::string out = EscapedPath();
  if (out.empty()) out = "/";
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

Result<URL> ParseRequestTarget(std::string_view target) {
  const Error invalid = Error::New("invalid URI for request");
  if (target == "*") return URL{"*", "*", ""};
  // The query is kept as sent: a malformed pair in it spoils only that pair (see URL::Query),
  // not the whole request.
  size_t question = target.find('?');
  std::string_view before = target.substr(0, question);
  const bool origin = !before.empty() && before[0] == '/';
  if (!SafeForBoostURL(before, !origin)) return invalid;
  boost::urls::string_view in(before.data(), before.size());
  boost::system::result<boost::urls::url_view> parsed =
      origin ? boost::urls::parse_origin_form(in) : boost::urls::parse_absolute_uri(in);
  if (!parsed || parsed->has_fragment()) return invalid;
  URL url;
  url.raw_path = std::string(parsed->encoded_path());
  url.path = parsed->path();
  if (question != std::string_view::npos) url.raw_query = std::string(target.substr(question + 1));
  if (url.path.empty()) url.path = url.raw_path = "/";
  return url;
}

}  // namespace quenlow::web
