// Percent-encoding of URL path segments and query components.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::web {

// Decodes a query component: "+" becomes a blank and "%XX" the byte it names. A "%" not followed
// by two hexadecimal digits is an error with the message `invalid URL escape "%zz"` (the
// offending escape, quoted).
Result<std::string> QueryUnescape(std::string_view s);

// Decodes a path: "%XX" becomes the byte it names; "+" stays a plus sign. Errors as QueryUnescape.
Result<std::string> PathUnescape(std::string_view s);

// Encodes s for a query component: letters, digits and "-_.~" kept, a blank as "+", every other
// byte as "%XX" in upper-case hexadecimal.
std::string QueryEscape(std::string_view s);

// Encodes s as one path segment: letters, digits and "-_.~$&+:=@" kept, every other byte
// (including "/") as "%XX" in upper-case hexadecimal.
std::string PathEscape(std::string_view s);

}  // namespace quenlow::web
