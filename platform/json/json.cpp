/*
 * Parses text into one JSON value with a stream parser, wording syntax errors, trailing text and
 * early end of input as separate errors.
 */
#include "platform/json/json.h"

#include <fmt/format.h>

#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>

namespace quenlow::json {

Result<boost::json::value> Parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 64;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  // write_some stops after the first complete value, so used marks where any extra text begins.
  size_t used = parser.write_some(text.data(), text.size(), ec);
  if (ec) return Error::New(fmt::format("json: {} at offset {}", ec.message(), used));
  if (used < text.size()) {
    return Error::New(
        fmt::format("json: invalid character after the top-level value at offset {}", used));
  }
  parser.finish(ec);
  if (ec) return Error::New("json: unexpected end of JSON input");
  return parser.release();
}

}  // namespace quenlow::json
