/*
 * Turns JSON text into an object, or into an error that keeps the identity of ErrTokenMalformed.
 */
#include "platform/jwt/json_object.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <string>

#include "platform/jwt/errors.h"

namespace quenlow::jwt::internal {

Error Malformed(std::string_view why) {
  return Error::WithMessage(fmt::format("token is malformed: {}", why), ErrTokenMalformed());
}

Result<boost::json::object> ParseObject(std::string_view text, std::string_view what) {
  // Syntax errors arrive through ec, but running out of memory can still throw, so the catch turns
  // exceptions into the same kind of error value.
  try {
    boost::system::error_code ec;
    boost::json::value v =
        boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec) return Malformed(fmt::format("{} is not valid JSON: {}", what, ec.message()));
    if (!v.is_object()) return Malformed(fmt::format("{} is not a JSON object", what));
    // get_object refers into the local v, so the object is moved out before v is destroyed.
    return std::move(v.get_object());
  } catch (const std::exception& e) {
    return Malformed(fmt::format("{}: {}", what, e.what()));
  }
}

}  // namespace quenlow::jwt::internal
