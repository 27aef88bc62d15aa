#include "server/client_address.h"

#include <gtest/gtest.h>

namespace quenlow::server {
namespace {

// Each element of forwarded becomes a header line of its own, so {"a, b", "c"} stands for the
// chain a, b, c spread over two lines.
web::Request request(std::string peer, std::vector<std::string> forwarded = {},
                     std::string real_ip = "") {
  web::Request r;
  r.remote_addr = std::move(peer);
  for (std::string& line : forwarded) r.header.Add("X-Forwarded-For", std::move(line));
  // An empty real_ip leaves the header out, which is not the same as sending it with an empty
  // value.
  if (!real_ip.empty()) r.header.Set("X-Real-Ip", real_ip);
  return r;
}

TEST(TrustedProxiesTest, ParsesAddressesAndRanges) {
  // The leading space, the mixed separators and the trailing comma are deliberate: empty pieces
  // between separators must not be taken for bad entries.
  Result<TrustedProxies> p = TrustedProxies::Parse(" 127.0.0.1, 10.0.0.0/8 ::1 fd00::/8,");
  ASSERT_TRUE(p.ok()) << p.error().message();
  for (const char* in : {"127.0.0.1", "10.200.3.4", "::1", "fd12::5", "::ffff:10.0.0.9"}) {
    EXPECT_TRUE(p->Contains(std::string_view(in))) << in;
  }
  for (const char* in : {"127.0.0.2", "11.0.0.1", "::2", "fe80::1", "192.168.1.1", "nonsense"}) {
    EXPECT_FALSE(p->Contains(std::string_view(in))) << in;
  }
  EXPECT_TRUE(TrustedProxies::Parse("")->empty());
  // An IPv4 prefix has at most 32 bits and an IPv6 prefix at most 128, so 33 and 129 are just out
  // of range; a host name is refused because entries are never resolved.
  for (const char* bad : {"10.0.0.0/33", "localhost", "1.2.3.4/x", "::1/129"}) {
    EXPECT_FALSE(TrustedProxies::Parse(bad).ok()) << bad;
  }
}

TEST(ClientAddressTest, ForwardingHeadersCountOnlyFromTrustedProxies) {
  // Case keeps the lists by reference, so both are declared before the table and outlive it.
  const TrustedProxies none;
  const TrustedProxies proxy = *TrustedProxies::Parse("127.0.0.1, 10.0.0.0/8");
  struct Case {
    const char* name;
    web::Request r;
    const TrustedProxies& proxies;
    std::string want;
  };
  const Case cases[] = {
      {"no list: a loopback peer's header is ignored",
       request("127.0.0.1:5000", {"203.0.113.9"}), none, "127.0.0.1"},
      {"no list: a private peer's header is ignored",
       request("192.168.1.20:5000", {"203.0.113.9"}, "203.0.113.8"), none, "192.168.1.20"},
      {"untrusted peer", request("198.51.100.7:5000", {"203.0.113.9"}), proxy, "198.51.100.7"},
      {"trusted peer: the entry it added", request("127.0.0.1:5000", {"1.1.1.1, 203.0.113.9"}),
       proxy, "203.0.113.9"},
      {"a chain of trusted proxies is skipped",
       request("127.0.0.1:5000", {"1.1.1.1, 203.0.113.9", "10.1.2.3"}), proxy, "203.0.113.9"},
      {"every hop trusted: the left-most", request("127.0.0.1:5000", {"10.0.0.5, 10.0.0.6"}),
       proxy, "10.0.0.5"},
      {"X-Real-Ip without X-Forwarded-For", request("10.0.0.1:5000", {}, " 203.0.113.4 "), proxy,
       "203.0.113.4"},
      {"no header: the peer", request("[::1]:80"), proxy, "::1"},
      {"IPv6 peer host", request("[2001:db8::1]:443"), none, "2001:db8::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientAddress(c.r, c.proxies), c.want);
  }
}

}  // namespace
}  // namespace quenlow::server
