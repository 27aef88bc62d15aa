// Reading JSON request bodies. Every handler that decodes a body as JSON reads it through these,
// so that no body is read or held past its limit: a body beyond it is answered 413 (errToStatus
// and bodyStatus map web::ErrBodyTooLarge) and the rest of it is never read.
//
// Thread-safety: functions of one request; they read its body stream.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>

#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/web/request.h"

namespace quenlow::http {

// The limit of a JSON body unless a handler needs more: far above any record, settings or
// request body the API takes, far below what would strain the server's memory.
inline constexpr size_t kMaxJSONBody = size_t{1} << 20;

// The body of r read whole under limit (web::ReadBody) and parsed as one JSON value. A missing
// body reads as "" and fails to parse.
Result<boost::json::value> parseJSONBody(const web::Request& r, size_t limit = kMaxJSONBody);

// parseJSONBody, then decoded onto out (which may hold part of the input on failure).
template <typename T>
Error decodeJSONBody(const web::Request& r, T& out, size_t limit = kMaxJSONBody) {
  Result<boost::json::value> v = parseJSONBody(r, limit);
  if (!v.ok()) return v.error();
  return json::DecodeValue(*v, out);
}

// The status for a body that could not be read or decoded: 413 when it is or wraps
// web::ErrBodyTooLarge, else otherwise.
int bodyStatus(const Error& err, int otherwise);

}  // namespace quenlow::http
