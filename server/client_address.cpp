/*
 * Works out which address a request came from when reverse proxies may stand in front.
 * TrustedProxies::Parse turns the configured list into networks; ClientAddress takes the host of
 * the connection's peer and believes forwarding headers only if that peer lies in one of them.
 * Addresses are reduced to plain IPv4 where possible, both when a single one is parsed and when
 * one is looked up.
 */
#include "server/client_address.h"

#include <boost/asio/ip/address_v6.hpp>

#include "platform/text/trim.h"

namespace quenlow::server {
namespace {

namespace ip = boost::asio::ip;

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// The entries of every "X-Forwarded-For" line, in order.
std::vector<std::string_view> forwardedFor(const web::Request& r) {
  std::vector<std::string_view> out;
  for (const std::string& line : r.header.Values("X-Forwarded-For")) {
    std::string_view rest = line;
    for (;;) {
      const size_t comma = rest.find(',');
      std::string_view entry = text::TrimBlanks(rest.substr(0, comma));
      if (!entry.empty()) out.push_back(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

// One bad entry fails the whole list, while an empty list is valid and trusts nobody.
Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isSeparator(list[i])) ++i;
    size_t end = i;
    while (end < list.size() && !isSeparator(list[end])) ++end;
    if (end == i) break;
    const std::string entry(list.substr(i, end - i));
    i = end;
    boost::system::error_code ec;
    if (entry.find('/') == std::string::npos) {
      const ip::address a = unmapped(ip::make_address(entry, ec));
      if (!ec && a.is_v4()) {
        out.ranges_.emplace_back(ip::network_v4(a.to_v4(), 32));
        continue;
      }
      if (!ec) {
        out.ranges_.emplace_back(ip::network_v6(a.to_v6(), 128));
        continue;
      }
    } else {
      const ip::network_v4 v4 = ip::make_network_v4(entry, ec);
      if (!ec) {
        out.ranges_.emplace_back(v4.canonical());
        continue;
      }
      ec.clear();
      const ip::network_v6 v6 = ip::make_network_v6(entry, ec);
      if (!ec) {
        out.ranges_.emplace_back(v6.canonical());
        continue;
      }
    }
    return Error::New("not an IP address or CIDR range: \"" + entry + "\"");
  }
  return out;
}

bool TrustedProxies::Contains(const ip::address& address) const {
  const ip::address a = unmapped(address);
  for (const Range& range : ranges_) {
    if (const auto* v4 = std::get_if<ip::network_v4>(&range)) {
      if (a.is_v4() && ip::network_v4(a.to_v4(), v4->prefix_length()).canonical() == *v4) {
        return true;
      }
    } else {
      const auto& v6 = std::get<ip::network_v6>(range);
      if (a.is_v6() && ip::network_v6(a.to_v6(), v6.prefix_length()).canonical() == v6) {
        return true;
      }
    }
  }
  return false;
}

bool TrustedProxies::Contains(std::string_view address) const {
  if (ranges_.empty()) return false;
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(address), ec);
  // Text that is not an address is never trusted.
  return !ec && Contains(a);
}

std::string PeerHost(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    const size_t end = addr.find(']');
    if (end != std::string_view::npos) return std::string(addr.substr(1, end - 1));
  }
  const size_t colon = addr.rfind(':');
  if (colon != std::string_view::npos && addr.find(':') == colon) {
    return std::string(addr.substr(0, colon));
  }
  return std::string(addr);
}

std::string ClientAddress(const web::Request& r, const TrustedProxies& proxies) {
  const std::string peer = PeerHost(r.remote_addr);
  if (!proxies.Contains(peer)) return peer;
  const std::vector<std::string_view> hops = forwardedFor(r);
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (!proxies.Contains(*it)) return std::string(*it);
  }
  // Every hop is a trusted proxy, so the farthest one is taken.
  if (!hops.empty()) return std::string(hops.front());
  const std::string real_ip = r.header.Get("X-Real-Ip");
  const std::string_view real = text::TrimBlanks(real_ip);
  return real.empty() ? peer : std::string(real);
}

}  // namespace quenlow::server
