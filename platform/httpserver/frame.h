// From a parsed request header to the request model.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error/error.h"
#include "platform/httpserver/conn.h"

namespace quenlow::httpserver {

// What the parser learned about the body and the connection besides the header fields.
struct ParseFacts {
  bool chunked = false;
  std::optional<uint64_t> content_length;
  bool keep_alive = true;
  // More than the header is to be read (a positive length or a chunked body).
  bool has_body = false;
};

// A request that cannot be served, with the status of its reply.
struct FrameError {
  int status;
  std::string message;
};

// Builds the request model: method, target (decoded path, raw path, raw query), host (from an
// absolute target, else the "Host" field, which does not stay among the header fields), header
// fields, body length (-1 when chunked), peer address. A malformed target or escape, a NUL in the
// decoded path, a missing or repeated "Host" on HTTP/1.1 are 400; a transfer coding other than
// chunked is 501; a protocol other than HTTP/1.x is 505.
std::optional<FrameError> BuildFrame(const boost::beast::http::request_header<>& header,
                                     const ParseFacts& facts, std::string remote_addr,
                                     RequestFrame& frame);

// A TCP peer as the request model names it: "ip:port", "[ip]:port" for IPv6; an IPv4 address
// mapped into IPv6 is shown as IPv4.
std::string RemoteAddr(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace quenlow::httpserver
