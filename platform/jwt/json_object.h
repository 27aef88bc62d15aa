// Parsing of the token's JSON parts with Boost.JSON. Internal to this package.
//
// Thread-safety: a pure function; safe from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::jwt::internal {

// The JSON object in text; anything else (bad JSON, another kind of value, nesting deeper than
// Boost.JSON's default limit) is an error that Is ErrTokenMalformed, naming what (e.g. "header").
Result<boost::json::object> ParseObject(std::string_view text, std::string_view what);

// An error with the identity of ErrTokenMalformed and the message "token is malformed: <why>".
Error Malformed(std::string_view why);

}  // namespace quenlow::jwt::internal
