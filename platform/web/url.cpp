#include "platform/web/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/web/escape.h"

namespace quenlow::web {
namespace {

// Whether every byte may appear in a URI (RFC 3986: unreserved, reserved and "%"). Boost.URL
// 1.81 trips an internal assertion on a scheme followed at once by any other byte ("http:<"),
// so such targets are refused before it sees them; no URI holds one anyway.
bool OnlyURIBytes(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
                  std::string_view::npos;
    if (!ok) return false;
  }
  return true;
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
  if (!OnlyURIBytes(before)) return invalid;
  boost::urls::string_view in(before.data(), before.size());
  boost::system::result<boost::urls::url_view> parsed = !before.empty() && before[0] == '/'
                                                            ? boost::urls::parse_origin_form(in)
                                                            : boost::urls::parse_absolute_uri(in);
  if (!parsed || parsed->has_fragment()) return invalid;
  URL url;
  url.raw_path = std::string(parsed->encoded_path());
  url.path = parsed->path();
  if (question != std::string_view::npos) url.raw_query = std::string(target.substr(question + 1));
  if (url.path.empty()) url.path = url.raw_path = "/";
  return url;
}

}  // namespace quenlow::web
