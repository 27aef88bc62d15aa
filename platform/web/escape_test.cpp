/*
 * Runs tables of literal inputs through percent-decoding and encoding, query parsing and
 * request-target splitting, and compares results and error messages as exact text. Encoded output
 * is fed back through the matching decoder or parser, which holds the two directions to each
 * other. The query tests set a strict parse, which fails, beside a lenient one, which drops what
 * it cannot read.
 */
#include "platform/web/escape.h"

#include <gtest/gtest.h>

#include "platform/web/url.h"
#include "platform/web/values.h"

namespace quenlow::web {
namespace {

struct UnescapeCase {
  std::string in;
  std::string query;  // QueryUnescape result, or the error message when bad
  // Unused in a bad row, since both decoders must then give the message held in query.
  std::string path;   // PathUnescape result
  bool bad;
};

TEST(EscapeTest, Unescape) {
  // Strings with a zero byte are built with an explicit length, since a bare literal would end at
  // that byte. The bad rows fix how much is quoted: up to three bytes from the percent sign, fewer
  // at the end of input, with control bytes and broken UTF-8 shown as escapes.
  const UnescapeCase cases[] = {
      {"", "", "", false},
      {"abc", "abc", "abc", false},
      {"a+b", "a b", "a+b", false},
      {"a%20b", "a b", "a b", false},
      {"%2B%2b", "++", "++", false},
      {"%2F%3f", "/?", "/?", false},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2), false},
      {"%zz", "invalid URL escape \"%zz\"", "", true},
      {"ab%", "invalid URL escape \"%\"", "", true},
      {"ab%4", "invalid URL escape \"%4\"", "", true},
      {"%4g%20", "invalid URL escape \"%4g\"", "", true},
      {"ok%20%x", "invalid URL escape \"%x\"", "", true},
      {"%\xC3\xA9", "invalid URL escape \"%\xC3\xA9\"", "", true},
      {"%\x01z", "invalid URL escape \"%\\x01z\"", "", true},
      {"%\n\xff", "invalid URL escape \"%\\n\\xff\"", "", true},
  };
  for (const UnescapeCase& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> q = QueryUnescape(c.in);
    Result<std::string> p = PathUnescape(c.in);
    if (c.bad) {
      ASSERT_FALSE(q.ok());
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(q.error().message(), c.query);
      EXPECT_EQ(p.error().message(), c.query);
    } else {
      ASSERT_TRUE(q.ok()) << q.error().message();
      ASSERT_TRUE(p.ok()) << p.error().message();
      EXPECT_EQ(*q, c.query);
      EXPECT_EQ(*p, c.path);
    }
  }
}

TEST(EscapeTest, Escape) {
  struct Case {
    std::string in, path, query;
  };
  // The encoders part over the blank and over $&+:=@, so "a b" gives "a%20b" in a path but "a+b"
  // in a query. The comma is encoded by both.
  const Case cases[] = {
      {"", "", ""},
      {"azAZ09-_.~", "azAZ09-_.~", "azAZ09-_.~"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"a b,c.txt", "a%20b%2Cc.txt", "a+b%2Cc.txt"},
      {"/?#;%!'()*[]", "%2F%3F%23%3B%25%21%27%28%29%2A%5B%5D",
       "%2F%3F%23%3B%25%21%27%28%29%2A%5B%5D"},
      {"\xC3\xA9\x7F", "%C3%A9%7F", "%C3%A9%7F"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.path);
    EXPECT_EQ(QueryEscape(c.in), c.query);
    // Each form needs its own decoder: PathUnescape would keep the plus of "a+b%2Cc.txt" instead
    // of restoring the blank.
    EXPECT_EQ(*PathUnescape(c.path), c.in);
    EXPECT_EQ(*QueryUnescape(c.query), c.in);
  }
}

TEST(ValuesTest, ParseQuery) {
  // The last pair is cut at its first equals sign, giving "A=B", and the empty piece between && is
  // passed over without an error.
  Result<Values> v = ParseQuery("files=a%2Cb+c&algo=zip&files=d&empty=&flag&&x=%41=B");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->Get("files"), "a,b c");
  EXPECT_EQ(v->All("files"), (std::vector<std::string>{"a,b c", "d"}));
  EXPECT_EQ(v->Get("algo"), "zip");
  EXPECT_TRUE(v->Has("empty"));
  EXPECT_EQ(v->Get("empty"), "");
  EXPECT_TRUE(v->Has("flag"));
  EXPECT_EQ(v->Get("x"), "A=B");
  EXPECT_FALSE(v->Has("missing"));
  // A missing key and an empty value both read as "", so Has is what tells them apart.
  EXPECT_EQ(v->Get("missing"), "");
  EXPECT_TRUE(v->All("missing").empty());
}

TEST(ValuesTest, BadPairs) {
  struct Case {
    std::string query, error, kept;
  };
  // The semicolon row loses a=1 as well: the whole piece up to the ampersand is refused, not just
  // the part after the semicolon.
  const Case cases[] = {
      {"a=1&b=%zz&c=3", "invalid URL escape \"%zz\"", "a=1&c=3"},
      {"a=1;b=2&c=3", "invalid semicolon separator in query", "c=3"},
      {"%g=1&c=3", "invalid URL escape \"%g\"", "c=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Result<Values> strict = ParseQuery(c.query);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().message(), c.error);
    EXPECT_EQ(ParseQueryLenient(c.query).Encode(), c.kept);
  }
}

TEST(ValuesTest, EncodeSortsKeysAndRoundTrips) {
  Values v;
  v.Add("secret", "s&t=u");
  v.Add("response", "a b");
  v.Add("response", "+");
  v.Set("z", "1");
  v.Set("z", "2");
  // Keys come out sorted though secret was added first, while the values of response keep the
  // order they were added in.
  EXPECT_EQ(v.Encode(), "response=a+b&response=%2B&secret=s%26t%3Du&z=2");
  EXPECT_EQ(ParseQuery(v.Encode())->map(), v.map());
  v.Del("response");
  EXPECT_EQ(v.Encode(), "secret=s%26t%3Du&z=2");
  EXPECT_EQ(Values().Encode(), "");
}

TEST(URLTest, ParseRequestTarget) {
  struct Case {
    std::string target, path, raw_path, raw_query;
  };
  // %2F decodes to a slash, so path shows one segment more than raw_path, which still tells the
  // two apart. The query is cut off undecoded, so %zz and even #x pass here.
  const Case cases[] = {
      {"/", "/", "/", ""},
      {"/api/raw/a%20b/c%2Fd?files=x%2Cy&algo=zip", "/api/raw/a b/c/d", "/api/raw/a%20b/c%2Fd",
       "files=x%2Cy&algo=zip"},
      {"/a+b?", "/a+b", "/a+b", ""},
      {"/q?a=%zz&b=1#x", "/q", "/q", "a=%zz&b=1#x"},
      {"/%C3%A9", "/\xC3\xA9", "/%C3%A9", ""},
      {"//x", "//x", "//x", ""},
      {"http://host:8080/p%3F?q=1", "/p?", "/p%3F", "q=1"},
      {"http://host", "/", "/", ""},
      {"*", "*", "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Result<URL> u = ParseRequestTarget(c.target);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_path, c.raw_path);
    EXPECT_EQ(u->raw_query, c.raw_query);
  }
  // A scheme followed at once by a byte that starts no path ("http:<", "a:]") once tripped
  // Boost.URL.
  for (const char* bad : {"", "a/b", "/a%zz", "/a b", "/a#b", "?x", "http://[::1/x", "http:<",
                          "http: ", "a:{", "http:\"", "/\xff", "https:]", "http:[", "a:#"}) {
    SCOPED_TRACE(bad);
    Result<URL> u = ParseRequestTarget(bad);
    ASSERT_FALSE(u.ok());
    // A bad escape in the path is not quoted as the decoders quote it; every row here gets the
    // same message.
    EXPECT_EQ(u.error().message(), "invalid URI for request");
  }
}

TEST(URLTest, QueryAndEscapedPath) {
  URL u = *ParseRequestTarget("/d/a%20b?files=a%2Bb,c&bad=%zz&inline=true");
  EXPECT_EQ(u.Query().Get("files"), "a+b,c");
  EXPECT_EQ(u.Query().Get("inline"), "true");
  // Query drops the pair it cannot decode instead of failing, while RequestURI below gives the
  // target back with that pair in place.
  EXPECT_FALSE(u.Query().Has("bad"));
  EXPECT_EQ(u.RequestURI(), "/d/a%20b?files=a%2Bb,c&bad=%zz&inline=true");
  URL plain{"/a b/c,d", "", ""};
  EXPECT_EQ(plain.EscapedPath(), "/a%20b/c%2Cd");
  EXPECT_EQ(plain.RequestURI(), "/a%20b/c%2Cd");
}

}  // namespace
}  // namespace quenlow::web
