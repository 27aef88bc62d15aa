/*
 * Drives the Beast parser by hand from a buffer and a socket descriptor. ResetParser makes a
 * parser with its limits, ParseWholeHeader feeds it a header that is already buffered, and
 * ReadBodyFrom then pulls out body bytes. ParseWholeHeader leaves the consuming to its caller,
 * which must drop the header from the buffer before body reading starts there.
 */
#include "platform/httpserver/request_parser.h"

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string_view>

#include "platform/httpserver/asio_error.h"
#include "platform/web/body.h"

namespace quenlow::httpserver {
namespace http = boost::beast::http;

void ResetParser(std::optional<RequestParser>& parser, size_t header_limit, uint64_t body_limit) {
  parser.emplace();
  parser->header_limit(static_cast<std::uint32_t>(header_limit));
  // boost::none lifts the limit; passing 0 on would refuse any body.
  if (body_limit == 0) {
    parser->body_limit(boost::none);
  } else {
    parser->body_limit(body_limit);
  }
  parser->eager(false);
}

Error BodyReadError(boost::system::error_code ec) {
  if (ec == http::error::body_limit) {
    return Error::WithMessage("read request body: " + ec.message(), web::ErrBodyTooLarge);
  }
  return AsioError(ec, "read request body");
}

size_t ParseWholeHeader(const boost::beast::flat_buffer& buffer, RequestParser& parser) {
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  // Looking for the blank line first keeps a partial header out of the parser, which stays fresh
  // for another try.
  if (data.find("\r\n\r\n") == std::string_view::npos) return 0;
  boost::system::error_code ec;
  size_t used = parser.put(buffer.data(), ec);
  if (ec || !parser.is_header_done()) return 0;
  return used;
}

Result<size_t> ReadBodyFrom(int fd, boost::beast::flat_buffer& buffer, RequestParser& parser,
                            char* buf, size_t n, size_t read_size, SocketWait& wait) {
  auto& body = parser.get().body();
  for (;;) {
    if (parser.is_done()) return size_t{0};
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      body.data = buf;
      body.size = n;
      size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      // The parser lowers body.size by what it wrote: n of 100 with 60 left means 40 bytes.
      size_t got = n - body.size;
      body.data = nullptr;
      body.size = 0;
      // Only says that buf is full, which is no failure here.
      if (ec == http::error::need_buffer) ec = {};
      if (ec && ec != http::error::need_more) return BodyReadError(ec);
      if (got > 0) return got;
      // A step that only parsed framing (a chunk's size line): go on with what is buffered.
      if (!ec) continue;
    }
    size_t room = boost::beast::read_size(buffer, read_size);
    if (room == 0) return Error::New("read request body: buffer overflow");
    auto space = buffer.prepare(room);
    Result<size_t> got = ReceiveSome(fd, static_cast<char*>(space.data()), space.size(), wait);
    if (!got.ok()) return got.error();
    if (*got == 0) {
      boost::system::error_code ec;
      // An end inside a counted or chunked body sets ec; otherwise the next pass finds the parser
      // done and returns 0.
      parser.put_eof(ec);
      if (ec) return BodyReadError(ec);
      continue;
    }
    buffer.commit(*got);
  }
}

}  // namespace quenlow::httpserver
