// Feeding the request parser on a worker thread.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/error/error.h"
#include "platform/httpserver/direct_io.h"

namespace quenlow::httpserver {

// Parses one request: the header into fields, the body into buffers its reader provides.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// A fresh parser in parser: header_limit bytes of request line and header at most, a body of
// at most body_limit bytes (0: any length), stopping after the header so the body can go
// elsewhere.
void ResetParser(std::optional<RequestParser>& parser, size_t header_limit, uint64_t body_limit);

// The error of a failed body read: a body over the parser's limit is or wraps
// web::ErrBodyTooLarge.
Error BodyReadError(boost::system::error_code ec);

// Parses a whole header at the start of buffer into parser and returns its length, without
// consuming it. Returns 0 when buffer holds no whole header yet or the header is malformed.
size_t ParseWholeHeader(const boost::beast::flat_buffer& buffer, RequestParser& parser);

// Reads up to n bytes of the body into buf: first from what buffer holds, then from the socket
// fd (through buffer, read_size bytes at a time), waiting as wait says. 0 at the body's end.
// Errors: malformed framing, the stream ended before the body did, the body passed the parser's
// limit, the socket failed, the wait gave up.
Result<size_t> ReadBodyFrom(int fd, boost::beast::flat_buffer& buffer, RequestParser& parser,
                            char* buf, size_t n, size_t read_size, SocketWait& wait);

}  // namespace quenlow::httpserver
