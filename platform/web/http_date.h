// HTTP dates (RFC 9110 section 5.6.7).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::web {

using Time = std::chrono::system_clock::time_point;

// The IMF-fixdate form of t in UTC, whole seconds: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(Time t);

// Parses any of the three forms a recipient must accept: IMF-fixdate, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT", a two-digit year more than 50 years ahead meaning the
// century before) and the asctime form ("Sun Nov  6 08:49:37 1994"). Anything else is an error.
Result<Time> ParseHTTPDate(std::string_view text);

}  // namespace quenlow::web
