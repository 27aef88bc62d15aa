/*
 * Pins the exact JSON of links and request bodies, the flags and typed field access of the link
 * table, and the errors for bad request bodies. Each link is also decoded again and must come back
 * equal.
 */
#include "backend/share/link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlow::share {
namespace {

TEST(LinkTest, JsonForm) {
  Link plain;
  plain.Hash = "aB3dE6gH";
  plain.Path = "/docs";
  plain.UserID = 1;
  Link guarded = plain;
  // A negative expiry must survive as a signed number.
  guarded.Expire = -1;
  guarded.PasswordHash = "$2a$10$h";
  guarded.Token = "t<k>&";
  struct Case {
    Link link;
    std::string want;
  } cases[] = {
      {Link{}, R"({"hash":"","path":"","userID":0,"expire":0})"},
      {plain, R"({"hash":"aB3dE6gH","path":"/docs","userID":1,"expire":0})"},
      {guarded, R"({"hash":"aB3dE6gH","path":"/docs","userID":1,"expire":-1,)"
                R"("password_hash":"$2a$10$h","token":"t\u003ck\u003e\u0026"})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = json::Encode(c.link);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
    Link back;
    ASSERT_TRUE(json::Decode(*got, back).ok());
    EXPECT_EQ(back, c.link);
  }
  // An empty vector encodes as [], not null.
  EXPECT_EQ(*json::Encode(std::vector<Link>{}), "[]");
}

TEST(LinkTest, FieldTable) {
  const json::Table<Link>& t = Link::JsonTable();
  EXPECT_EQ(t.kind(), "Link");
  ASSERT_NE(t.IdField(), nullptr);
  EXPECT_EQ(t.IdField()->name(), "Hash");
  EXPECT_TRUE(t.IdField()->Has(json::kListIndex));
  EXPECT_FALSE(t.IdField()->Has(json::kAutoIncrement));
  EXPECT_TRUE(t.Find("Path")->Has(json::kListIndex));
  EXPECT_FALSE(t.Find("UserID")->Has(json::kListIndex));
  Link l;
  l.UserID = 7;
  json::FieldValue v = t.Find("UserID")->Value(l);
  EXPECT_EQ(v.kind, json::FieldValue::Kind::kUnsigned);
  // Eight bytes, the size of uint64_t.
  EXPECT_EQ(v.width, 8);
  // Path was never set on l, so it is still empty.
  EXPECT_TRUE(t.Find("Path")->IsZero(l));
}

TEST(CreateBodyTest, Decode) {
  CreateBody b;
  ASSERT_TRUE(json::Decode(R"({"password":"p","expires":"2","unit":"hours"})", b).ok());
  EXPECT_EQ(b, (CreateBody{"p", "2", "hours"}));
  EXPECT_EQ(*json::Encode(b), R"({"password":"p","expires":"2","unit":"hours"})");
  // Numbers are not turned into strings, so "expires" must be sent quoted.
  EXPECT_EQ(json::Decode(R"({"expires":2})", b).message(),
            R"(json: key "expires": expected string, got number 2)");
  // Empty input is an error, not an empty body.
  EXPECT_FALSE(json::Decode("", b).ok());
}

}  // namespace
}  // namespace quenlow::share
