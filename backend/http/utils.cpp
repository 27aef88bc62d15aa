/*
 * Maps error values to HTTP statuses, strips route prefixes, picks the client address for the log
 * line and writes plain-text status replies. The address side rests on one form: parseIP turns
 * text into 16 bytes, and isLocal compares those bits with a fixed table of ranges. clientAddress
 * walks the forwarded entries through both and uses peerHost when neither header has a value.
 * Nothing here keeps state between requests.
 */
#include "backend/http/utils.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "backend/errors/errors.h"
#include "platform/text/trim.h"
#include "platform/web/body.h"
#include "platform/web/path_restorer.h"
#include "platform/web/status_text.h"

namespace quenlow::http {
namespace {

// An address as 16 bytes; IPv4 addresses (also those written IPv4-mapped) as ::ffff:a.b.c.d so
// one table of ranges covers both families.
using Address = std::array<uint8_t, 16>;

// Accepts a whole address only: a port, brackets or surrounding blanks make inet_pton refuse the
// text, so callers trim first.
std::optional<Address> parseIP(const std::string& text) {
  // inet_pton stops at a NUL byte; an entry holding one is not an address.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  Address a{};
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(&a[12], &v4, 4);
    return a;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

struct Range {
  Address base;
  int bits;  // prefix length over the 16 bytes
};

Range v4Range(uint8_t a, uint8_t b, int bits) {
  Address base{};
  base[10] = 0xff;
  base[11] = 0xff;
  base[12] = a;
  base[13] = b;
  return {base, 96 + bits};
}

Range v6Range(uint8_t first, uint8_t second, uint8_t last, int bits) {
  Address base{};
  base[0] = first;
  base[1] = second;
  base[15] = last;
  return {base, bits};
}

bool inRange(const Address& a, const Range& r) {
  for (int bit = 0; bit < r.bits; ++bit) {
    const int byte = bit / 8;
    // Bits count from the most significant one: bit 9 is byte 1, mask 0x40.
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((a[byte] & mask) != (r.base[byte] & mask)) return false;
  }
  return true;
}

// Addresses that say nothing about who the client is: loopback, private, link-local and
// unique-local.
bool isLocal(const Address& a) {
  static const std::array<Range, 8> kRanges = {
      v4Range(127, 0, 8),     v4Range(10, 0, 8),          v4Range(172, 16, 12),
      v4Range(192, 168, 16),  v4Range(169, 254, 16),      v6Range(0, 0, 1, 128),
      v6Range(0xfc, 0, 0, 7), v6Range(0xfe, 0x80, 0, 10),
  };
  for (const Range& r : kRanges) {
    if (inRange(a, r)) return true;
  }
  return false;
}

}  // namespace

std::string peerHost(const std::string& addr) {
  // A bare IPv6 address has colons but no port; without this test the rfind below would cut its
  // last group off.
  if (parseIP(addr)) return addr;
  if (!addr.empty() && addr[0] == '[') {
    const size_t close = addr.find(']');
    if (close != std::string::npos) return addr.substr(1, close - 1);
  }
  const size_t colon = addr.rfind(':');
  return colon == std::string::npos ? addr : addr.substr(0, colon);
}

int errToStatus(const Error& err) {
  if (err.ok()) return 200;
  const int errnum = err.Errno();
  if (errnum == EACCES || errnum == EPERM) return 403;
  // The == tests match the value itself while Is also looks through wraps, so a wrapped
  // ErrNotExist falls through to 500.
  if (errnum == ENOENT || err == errors::ErrNotExist) return 404;
  if (errnum == EEXIST || errnum == ENOTEMPTY || err == errors::ErrExist) return 409;
  if (Is(err, errors::ErrPermissionDenied)) return 403;
  if (Is(err, errors::ErrInvalidRequestParams)) return 400;
  if (Is(err, errors::ErrRootUserDeletion)) return 403;
  // A body the client broke off or sent too much of is its fault, not the server's.
  if (Is(err, web::ErrBodyTooLarge)) return 413;
  if (Is(err, web::ErrMalformedBody)) return 400;
  return 500;
}

// Narrower than errToStatus: a permission error, 403 there, is 500 here.
int homeRefusalStatus(const Error& err) { return err == errors::ErrExist ? 409 : 500; }

HttpHandler stripPrefix(std::string prefix, HttpHandler handler) {
  if (prefix.empty() || prefix == "/") return handler;
  return [prefix = std::move(prefix), handler = std::move(handler)](web::ResponseWriter& w,
                                                                    web::Request& r) {
    // Must be built before the paths are cut, as it holds what to put back, and lives until
    // handler has returned.
    const web::PathRestorer restorer(r);
    if (r.url.path.starts_with(prefix)) r.url.path.erase(0, prefix.size());
    if (r.url.raw_path.starts_with(prefix)) r.url.raw_path.erase(0, prefix.size());
    handler(w, r);
  };
}

std::string clientAddress(const web::Request& r) {
  const std::string real_ip = r.header.Get("X-Real-Ip");
  const std::string forwarded = r.header.Get("X-Forwarded-For");
  if (real_ip.empty() && forwarded.empty()) return peerHost(r.remote_addr);
  std::string_view rest = forwarded;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string entry(text::TrimSpace(rest.substr(0, comma)));
    // Without a further comma the rest becomes empty, which ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::optional<Address> ip = parseIP(entry);
    if (ip && !isLocal(*ip)) return entry;
  }
  return real_ip;
}

Error writeStatusReply(web::ResponseWriter& w, int status) {
  return web::WriteError(w, fmt::format("{} {}", status, web::StatusText(status)), status);
}

}  // namespace quenlow::http
