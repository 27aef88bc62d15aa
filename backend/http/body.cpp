/*
 * Reads a body whole before parsing it, stopping at the first failure.
 */
#include "backend/http/body.h"

#include <string>
#include <string_view>

#include "platform/web/body.h"

namespace quenlow::http {

Result<boost::json::value> parseJSONBody(const web::Request& r, size_t limit) {
  Result<std::string> text = web::ReadBody(r, limit);
  // Passed on as it came, so bodyStatus can still find web::ErrBodyTooLarge in it.
  if (!text.ok()) return text.error();
  return json::Parse(std::string_view(*text));
}

int bodyStatus(const Error& err, int otherwise) {
  return Is(err, web::ErrBodyTooLarge) ? 413 : otherwise;
}

}  // namespace quenlow::http
