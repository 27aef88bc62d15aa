// Helpers shared by the request frame and every handler: the reply a handler returns, status
// mapping of error values, JSON replies, route-prefix stripping, the client address of the log
// line and the plain-text status reply.
//
// Thread-safety: pure functions, or functions that touch only the writer and request they are
// given (which belong to one request's thread).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// What a handler hands back to the frame. status 0 means the handler has taken care of the
// reply; any other status makes the frame write the plain-text reply for it. err, when set, is
// logged by the frame.
struct Reply {
  int status = 0;
  Error err;
};

// What the HTTP server (or a router in front of it) calls for each request.
using HttpHandler = std::function<void(web::ResponseWriter&, web::Request&)>;

// The HTTP status for an error value: 200 for success; 403, 404 and 409 for the OS errnos
// EACCES/EPERM, ENOENT and EEXIST/ENOTEMPTY carried by the error itself (wraps hide them);
// 404 and 409 for exactly errors::ErrNotExist and errors::ErrExist (not for wraps of them);
// 403, 400 and 403 for errors that are or wrap ErrPermissionDenied, ErrInvalidRequestParams and
// ErrRootUserDeletion; 413 and 400 for errors that are or wrap web::ErrBodyTooLarge (a body over
// its reader's limit) and web::ErrMalformedBody (a body the client broke off or misframed); 500
// for anything else. The first of these that applies wins.
int errToStatus(const Error& err);

// The status for a new user's home folder that could not be made: 409 when it belongs to another
// user (errors::ErrExist), 500 for any other failure.
int homeRefusalStatus(const Error& err);

// Writes value as a compact JSON reply ("Content-Type" "application/json; charset=utf-8", status
// 200 by the first write). Returns (500, err) when encoding fails (nothing written) or the write
// fails, else (0, success) for the handler to return as it is.
template <typename T>
Reply renderJSON(web::ResponseWriter& w, const web::Request& /*r*/, const T& value) {
  Result<std::string> text = json::Encode(value);
  if (!text.ok()) return {500, text.error()};
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  if (Error err = w.Write(*text); !err.ok()) return {500, err};
  return {0, {}};
}

// A handler that sees the request with prefix removed from the start of the decoded path and,
// independently, of the raw path (each only when it starts with prefix, compared byte by byte).
// The handler gets the caller's request itself, not a copy; its paths and route variables are
// put back as they were when the handler returns (web::PathRestorer). An empty prefix or "/"
// gives handler itself.
HttpHandler stripPrefix(std::string prefix, HttpHandler handler);

// The host of a peer address "ip:port" or "[ip]:port"; an address without a port is its own host.
std::string peerHost(const std::string& addr);

// The client's address for log lines. With a non-empty "X-Real-Ip" or "X-Forwarded-For": the
// first comma-separated entry of "X-Forwarded-For" (trimmed) that is an IP address outside the
// loopback, private, link-local and unique-local ranges, else "X-Real-Ip" (possibly empty).
// Without either: the host part of the peer address.
std::string clientAddress(const web::Request& r);

// The frame's reply for a non-zero status: plain text made of the status, a blank, its reason
// phrase (empty for a code without one) and a line feed. Headers set earlier stay.
Error writeStatusReply(web::ResponseWriter& w, int status);

}  // namespace quenlow::http
