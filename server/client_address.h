// Who is on the other end of a request: the peer, or the client a trusted reverse proxy
// speaks for.
//
// Forwarding headers ("X-Forwarded-For", "X-Real-Ip") are anyone's to write, so they count
// only when the peer is one of the proxies the administrator named (--trusted-proxies: IP
// addresses and CIDR ranges). Without such a list the peer address is the client.
//
// Thread-safety: TrustedProxies is immutable once parsed; the functions are pure.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error/error.h"
#include "platform/web/request.h"

namespace quenlow::server {

class TrustedProxies {
 public:
  // None: forwarding headers never count.
  TrustedProxies() = default;

  // A list of IP addresses and CIDR ranges separated by commas or white space
  // ("127.0.0.1, 10.0.0.0/8, ::1"); the empty text trusts nobody. Fails naming the first
  // entry that is neither.
  static Result<TrustedProxies> Parse(std::string_view list);

  bool empty() const { return ranges_.empty(); }
  // Whether address (an IPv4 address written as IPv6, ::ffff:a.b.c.d, counts as IPv4) lies in
  // one of the ranges.
  bool Contains(const boost::asio::ip::address& address) const;
  // The same for a text; false for a text that is no IP address.
  bool Contains(std::string_view address) const;

 private:
  using Range = std::variant<boost::asio::ip::network_v4, boost::asio::ip::network_v6>;
  std::vector<Range> ranges_;
};

// The host part of a peer address as the network adapter gives it ("1.2.3.4:80" → "1.2.3.4",
// "[::1]:80" → "::1"; anything else unchanged).
std::string PeerHost(std::string_view peer);

// The client address of a request. The peer's host, unless the peer is a trusted proxy: then
// the right-most entry of "X-Forwarded-For" (all its header lines in order) that is not itself
// a trusted proxy (the entries further left are only the client's word), the left-most entry
// when every one is trusted, else "X-Real-Ip", else the peer.
std::string ClientAddress(const web::Request& r, const TrustedProxies& proxies);

}  // namespace quenlow::server
