// Standard HTTP reason phrases.
#pragma once

#include <string_view>

namespace quenlow::web {

// The reason phrase of status code ("Not Found" for 404); empty for a code without one.
// Thread-safe (the table is constant).
std::string_view StatusText(int code);

// Status codes used by name in this package and its users.
inline constexpr int kStatusOK = 200;
inline constexpr int kStatusAccepted = 202;
inline constexpr int kStatusPartialContent = 206;
inline constexpr int kStatusNotModified = 304;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusUnauthorized = 401;
inline constexpr int kStatusForbidden = 403;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusConflict = 409;
inline constexpr int kStatusPreconditionFailed = 412;
inline constexpr int kStatusRangeNotSatisfiable = 416;
inline constexpr int kStatusInternalServerError = 500;

}  // namespace quenlow::web
