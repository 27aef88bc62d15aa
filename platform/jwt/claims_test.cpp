/*
 * Tests that pin how registered claims are read from JSON text and then judged against a clock and
 * expected values. JSON goes through ParseRegisteredClaims into a RegisteredClaims, while the
 * check tests fill that struct by hand, so a parsing fault cannot hide a checking fault. The
 * current time is passed in as an argument built from one constant, which keeps the results
 * independent of when the tests run.
 */
#include "platform/jwt/claims.h"

#include <gtest/gtest.h>

#include "platform/jwt/errors.h"

namespace quenlow::jwt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr int64_t kNow = 1700000000;

// The ms part gives a time inside a second: At(kNow, 999) is 0.999 s after kNow, still short of
// kNow + 1.
system_clock::time_point At(int64_t s, int64_t ms = 0) {
  return system_clock::time_point(seconds(s)) + milliseconds(ms);
}

TEST(ClaimsTest, ParsesRegisteredClaimsAndIgnoresTheRest) {
  Result<RegisteredClaims> c = ParseRegisteredClaims(
      R"({"user":{"id":1},"iss":"Quenlow","sub":"s","aud":["a","b"],"exp":1700003600,)"
      R"("nbf":1699999999.9,"iat":-1.5,"jti":"j","EXP":1})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->issuer, "Quenlow");
  EXPECT_EQ(c->subject, "s");
  EXPECT_EQ(c->audience, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c->expires_at, 1700003600);
  // Fractions round down, not toward zero: 1699999999.9 gives 1699999999 and -1.5 gives -2. Names
  // match by exact case, so "EXP":1 leaves exp at 1700003600.
  EXPECT_EQ(c->not_before, 1699999999);
  EXPECT_EQ(c->issued_at, -2);
  EXPECT_EQ(c->id, "j");

  Result<RegisteredClaims> empty = ParseRegisteredClaims(R"({"aud":"x","exp":null,"iss":null})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->audience, std::vector<std::string>{"x"});
  // A JSON null counts as an absent claim, not as a wrong type.
  EXPECT_FALSE(empty->expires_at.has_value());
  EXPECT_EQ(empty->issuer, "");
}

TEST(ClaimsTest, WrongShapesAreMalformed) {
  // The numeric cases straddle the int64_t range: 9223372036854775808 is INT64_MAX + 1 and must be
  // refused, while the edge case below is INT64_MAX itself and must be kept exactly.
  for (const char* json :
       {"", "[]", "1", "{", R"({"exp":"1700000000"})", R"({"exp":true})", R"({"iat":[1]})",
        R"({"nbf":1e300})", R"({"exp":9223372036854775808})", R"({"exp":-1e19})", R"({"iss":5})",
        R"({"sub":{}})", R"({"jti":false})", R"({"aud":[1]})", R"({"aud":{"a":1}})"}) {
    Result<RegisteredClaims> c = ParseRegisteredClaims(json);
    ASSERT_FALSE(c.ok()) << json;
    EXPECT_TRUE(Is(c.error(), ErrTokenMalformed())) << json;
  }
  Result<RegisteredClaims> edge = ParseRegisteredClaims(R"({"exp":9223372036854775807})");
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->expires_at, INT64_MAX);
}

TEST(ClaimsTest, TimeChecksHaveNoLeeway) {
  // A token is expired from the second exp names, but valid from the second iat or nbf names. With
  // exp = kNow, kNow - 1 s + 999 ms still passes and kNow fails; with nbf = kNow + 1, kNow + 999
  // ms is still too early.
  const struct {
    std::optional<int64_t> exp, iat, nbf;
    system_clock::time_point now;
    const Error* want;  // nullptr: valid
  } kCases[] = {
      {{}, {}, {}, At(kNow), nullptr},
      {kNow + 1, {}, {}, At(kNow), nullptr},
      {kNow + 1, {}, {}, At(kNow, 999), nullptr},
      {kNow, {}, {}, At(kNow), &ErrTokenExpired()},
      {kNow, {}, {}, At(kNow - 1, 999), nullptr},
      {kNow - 1, {}, {}, At(kNow), &ErrTokenExpired()},
      {{}, kNow, {}, At(kNow), nullptr},
      {{}, kNow + 1, {}, At(kNow, 999), &ErrTokenUsedBeforeIssued()},
      {{}, {}, kNow, At(kNow), nullptr},
      {{}, {}, kNow + 1, At(kNow, 999), &ErrTokenNotValidYet()},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto& tc = kCases[i];
    RegisteredClaims c;
    c.expires_at = tc.exp;
    c.issued_at = tc.iat;
    c.not_before = tc.nbf;
    Error err = Validate(c, tc.now);
    if (tc.want == nullptr) {
      EXPECT_TRUE(err.ok()) << "case " << i << ": " << err.message();
    } else {
      EXPECT_TRUE(Is(err, *tc.want)) << "case " << i << ": " << err.message();
    }
  }
}

// The last argument says whether the claim must be present. It only decides the result for an
// absent claim: a present but different value fails even with false, as "quenlow" and "we" show.
TEST(ClaimsTest, RequiredAndValueChecks) {
  RegisteredClaims none;
  EXPECT_TRUE(VerifyExpiresAt(none, At(kNow), false));
  EXPECT_FALSE(VerifyExpiresAt(none, At(kNow), true));
  EXPECT_FALSE(VerifyIssuedAt(none, At(kNow), true));
  EXPECT_FALSE(VerifyNotBefore(none, At(kNow), true));
  EXPECT_TRUE(VerifyIssuer(none, "Quenlow", false));
  EXPECT_FALSE(VerifyIssuer(none, "Quenlow", true));
  EXPECT_FALSE(VerifyAudience(none, "web", true));

  RegisteredClaims c;
  c.issuer = "Quenlow";
  c.audience = {"api", "web"};
  EXPECT_TRUE(VerifyIssuer(c, "Quenlow", true));
  EXPECT_FALSE(VerifyIssuer(c, "quenlow", false));
  EXPECT_TRUE(VerifyAudience(c, "web", true));
  EXPECT_FALSE(VerifyAudience(c, "we", false));
}

}  // namespace
}  // namespace quenlow::jwt
