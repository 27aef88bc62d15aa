/*
 * Checks header fields, the cookies parsed from them, and requests that carry both. Fields are
 * stored and looked up in differing spellings, which must all resolve to one canonical name. The
 * request tests cover what NewRequest fills in and what a copied Request shares with its source.
 */
#include "platform/web/header.h"

#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "platform/web/request.h"

namespace quenlow::web {
namespace {

TEST(HeaderTest, CanonicalKey) {
  // Only a hyphen starts a new word: in "x_y-1z" the y after the underscore stays small, and so
  // does the z, as the 1 takes the place after the hyphen.
  const std::pair<std::string, std::string> cases[] = {
      {"x-auth", "X-Auth"},
      {"CONTENT-TYPE", "Content-Type"},
      {"content-type", "Content-Type"},
      {"etag", "Etag"},
      {"x-share-password", "X-Share-Password"},
      {"sessionid", "Sessionid"},
      {"a--b", "A--B"},
      {"x_y-1z", "X_y-1z"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

// Names of any length, spelled any way, find the same field; iteration yields canonical names.
TEST(HeaderTest, LookupBySpellingsShortAndLong) {
  // The name is 107 bytes, past the 64 that withCanonical handles on the stack, while "x-A" stays
  // within them; both ways must agree.
  const std::string long_name = "x-" + std::string(100, 'q') + "-name";
  Header h;
  h.Add(long_name, "1");
  h.Add("X-" + std::string(100, 'Q') + "-NAME", "2");
  h.Set("x-A", "short");
  EXPECT_EQ(h.Values(CanonicalHeaderKey(long_name)), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(h.Has("X-a"));
  ASSERT_EQ(h.fields().size(), 2u);
  // The map orders by canonical name, so "X-A" comes first though it was added last.
  EXPECT_EQ(h.fields().begin()->first, "X-A");
  EXPECT_EQ(std::next(h.fields().begin())->first, CanonicalHeaderKey(long_name));
  h.Del(long_name);
  EXPECT_FALSE(h.Has(CanonicalHeaderKey(long_name)));
  EXPECT_EQ(h.Get("X-A"), "short");
}

TEST(HeaderTest, CaseInsensitiveWithSeveralValues) {
  Header h;
  EXPECT_FALSE(h.Has("X-Auth"));
  EXPECT_EQ(h.Get("X-Auth"), "");
  h.Add("x-forwarded-for", "1.2.3.4");
  h.Add("X-FORWARDED-FOR", "5.6.7.8");
  h.Set("cache-control", "private");
  EXPECT_EQ(h.Get("X-Forwarded-For"), "1.2.3.4");
  EXPECT_EQ(h.Values("x-forwarded-for"), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  // Set drops both earlier values, where Add would have made a third.
  h.Set("X-Forwarded-For", "9.9.9.9");
  EXPECT_EQ(h.Values("X-Forwarded-For"), (std::vector<std::string>{"9.9.9.9"}));
  std::vector<std::string> names;
  for (const auto& [name, values] : h.fields()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cache-Control", "X-Forwarded-For"}));
  h.Del("CACHE-control");
  EXPECT_FALSE(h.Has("Cache-Control"));
  EXPECT_TRUE(h.Values("Cache-Control").empty());
}

TEST(CookieTest, Parse) {
  Header h;
  // Dropped without an error are the pair with no name, the name holding a blank and the value
  // with a quote inside; a pair of quotes around a whole value is taken off.
  h.Add("Cookie", "auth=abc.def; theme=\"dark\";  empty=; =nameless; bad name=x; q=a\"b");
  // Both spellings land in one field, and the second auth follows the first instead of replacing
  // it.
  h.Add("cookie", "auth=second;lone");
  std::vector<Cookie> got = ParseCookies(h.Values("Cookie"));
  std::vector<std::pair<std::string, std::string>> flat;
  for (const Cookie& c : got) flat.emplace_back(c.name, c.value);
  EXPECT_EQ(flat, (std::vector<std::pair<std::string, std::string>>{{"auth", "abc.def"},
                                                                    {"theme", "dark"},
                                                                    {"empty", ""},
                                                                    {"auth", "second"},
                                                                    {"lone", ""}}));
}

TEST(RequestTest, NewRequestAndAccessors) {
  Result<Request> r =
      NewRequest("POST", "/api/users/7?x=1&x=2", std::make_shared<io::StringReader>("body"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url.path, "/api/users/7");
  EXPECT_EQ(r->Query().All("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r->remote_addr, "192.0.2.1:1234");
  r->header.Set("Cookie", "auth=tok; other=1");
  ASSERT_TRUE(r->GetCookie("auth").has_value());
  EXPECT_EQ(r->GetCookie("auth")->value, "tok");
  EXPECT_FALSE(r->GetCookie("none").has_value());
  EXPECT_EQ(r->Var("id"), "");
  r->vars["id"] = "7";
  EXPECT_EQ(r->Var("id"), "7");
  EXPECT_EQ(*io::ReadAll(*r->body), "body");

  EXPECT_FALSE(NewRequest("GET", "no-slash").ok());
  // Without a body argument the pointer is null, so a reader must test it first.
  EXPECT_EQ(NewRequest("GET", "/")->body, nullptr);
}

TEST(RequestTest, CopyHasItsOwnURLAndSharesTheBody) {
  Request r = *NewRequest("PUT", "/api/share/abc", std::make_shared<io::StringReader>("payload"));
  r.header.Set("X-Auth", "t");
  Request copy = r;
  copy.url.path = "/abc";
  copy.url.raw_path = "/abc";
  EXPECT_EQ(r.url.path, "/api/share/abc");
  EXPECT_EQ(copy.header.Get("x-auth"), "t");
  EXPECT_EQ(copy.body, r.body);
  char buf[3];
  // The three bytes read through the copy move the shared reader on, so the original continues at
  // "load".
  ASSERT_EQ(*copy.body->Read(buf, 3), 3u);
  EXPECT_EQ(*io::ReadAll(*r.body), "load");
}

}  // namespace
}  // namespace quenlow::web
