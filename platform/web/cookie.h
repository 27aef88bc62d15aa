// Cookies sent by a client in "Cookie" headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlow::web {

struct Cookie {
  std::string name;
  std::string value;
};

// Parses the values of "Cookie" headers ("a=1; b=2"), in order. Pairs whose name is not a valid
// token or whose value holds forbidden bytes are skipped; a value in double quotes loses them.
std::vector<Cookie> ParseCookies(const std::vector<std::string>& header_values);

}  // namespace quenlow::web
