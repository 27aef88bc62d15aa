/*
 * Turns a parsed header and the parser's facts into a RequestFrame, and formats peer addresses for
 * the request model. BuildFrame checks version and target before it touches the frame, then fills
 * it while checking the rest. An error found later therefore leaves the frame partly filled.
 */
#include "platform/httpserver/frame.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/web/url.h"

namespace quenlow::httpserver {
namespace http = boost::beast::http;

std::optional<FrameError> BuildFrame(const http::request_header<>& header, const ParseFacts& facts,
                                     std::string remote_addr, RequestFrame& frame) {
  unsigned version = header.version();
  // The version is ten times the major number plus the minor: 1.1 is 11 and passes, 2.0 is 20 and
  // gets 505.
  if (version < 10 || version > 19) return FrameError{505, "unsupported protocol version"};
  std::string_view target(header.target().data(), header.target().size());
  Result<web::URL> url = web::ParseRequestTarget(target);
  if (!url.ok()) return FrameError{400, url.error().message()};
  // No file name holds a NUL; a path with one would be cut short by whatever hands it on.
  if (url->path.find('\0') != std::string::npos) return FrameError{400, "NUL in path"};

  web::Request& r = frame.request;
  r.method = std::string(header.method_string());
  r.url = std::move(*url);
  size_t hosts = 0;
  for (const auto& field : header) {
    std::string_view name(field.name_string().data(), field.name_string().size());
    std::string value(field.value());
    if (field.name() == http::field::host) {
      // Only the first Host is kept, but each is counted, for the checks after the loop.
      if (hosts++ == 0) r.host = std::move(value);
      continue;
    }
    r.header.Add(name, std::move(value));
  }
  // Only chunked is understood; a body in any other coding has no length a reader could trust.
  const std::vector<std::string>& codings = r.header.Values("Transfer-Encoding");
  // A single field reading "gzip, chunked" is one value that differs from "chunked", so it is
  // refused although the parser reports chunked.
  if (!codings.empty() &&
      (codings.size() > 1 || !facts.chunked || !boost::beast::iequals(codings[0], "chunked"))) {
    return FrameError{501, "unsupported transfer encoding"};
  }
  // HTTP/1.0 may omit Host; a repeated one is refused in every version.
  if (version == 11 && hosts == 0) return FrameError{400, "missing required Host header"};
  if (hosts > 1) return FrameError{400, "too many Host headers"};
  if (!target.empty() && target[0] != '/' && target != "*") {
    // The absolute form names the host itself, and wins over the field.
    std::string_view before = target.substr(0, target.find('?'));
    // The query was cut off first so that nothing in it can fail this parse. If the parse does
    // fail, the Host field's value stands.
    auto absolute =
        boost::urls::parse_absolute_uri(boost::urls::string_view(before.data(), before.size()));
    if (absolute && absolute->has_authority()) {
      r.host = std::string(absolute->encoded_host_and_port());
    }
  }
  uint64_t length = facts.content_length.value_or(0);
  // A larger value would turn negative in the cast below: 2^64 - 1 would become -1, which means
  // chunked.
  if (length > static_cast<uint64_t>(INT64_MAX)) return FrameError{400, "bad Content-Length"};
  r.content_length = facts.chunked ? -1 : static_cast<int64_t>(length);
  r.remote_addr = std::move(remote_addr);

  frame.head = header.method() == http::verb::head;
  frame.http10 = version == 10;
  frame.keep_alive = facts.keep_alive;
  frame.has_body = facts.has_body;
  // An absent Expect field reads as empty and so compares unequal.
  frame.expect_continue =
      version >= 11 && boost::beast::iequals(header[http::field::expect], "100-continue");
  return std::nullopt;
}

std::string RemoteAddr(const boost::asio::ip::tcp::endpoint& peer) {
  boost::asio::ip::address a = peer.address();
  // Unwrapped before the IPv6 test below, so that a mapped peer is printed without brackets.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), peer.port());
  return fmt::format("{}:{}", a.to_string(), peer.port());
}

}  // namespace quenlow::httpserver
