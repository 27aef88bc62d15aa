// Session tokens from clients: the JWS codec and the session token reader, with the token's
// bytes mutated and, separately, with mutated header and claims JSON signed properly so that
// the claim decoding behind the signature check is reached too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/http/auth.h"
#include "backend/robustness/exercise.h"
#include "platform/crypto/hmac.h"
#include "platform/jwt/claims.h"
#include "platform/jwt/jws.h"

namespace quenlow::robustness {
namespace {

// Signing and checking share this key, so the tokens built by SignWithHeader get past the
// signature check.
constexpr std::string_view kKey = "robustness-signing-key";

// Encodes without padding, as the compact token form requires. The two bytes of {} are 0x7b 0x7d,
// which split into the values 30, 55 and 52 and give e30, the text used in a seed below.
std::string Base64URL(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Adding to i avoids size() - 2, which would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts stop a byte of 0x80 or above from being sign-extended and spilling ones into the
    // higher bits where char is signed.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// header.claims signed with HS256 under kKey, whatever the header says.
std::string SignWithHeader(std::string_view header, std::string_view claims) {
  // The MAC covers the encoded text including the dot, not the raw JSON.
  std::string input = Base64URL(header) + "." + Base64URL(claims);
  Result<std::string> mac = crypto::Hmac(crypto::HashAlgorithm::kSha256, kKey, input);
  EXPECT_TRUE(mac.ok());
  return input + "." + Base64URL(mac.ok() ? *mac : "");
}

// The issue and expiry times enclose the fixed clock of CheckToken: 1700000000 < 1800000000 <
// 4102444800. Moving any of them out of that order would make the unmutated token fail.
std::string ValidClaims() {
  http::authToken t;
  t.User.ID = 1;
  t.User.Username = "admin";
  t.User.Perm.Admin = true;
  t.issuer = "Quenlow";
  t.expires_at = 4102444800;  // 2100
  t.issued_at = 1700000000;
  Result<std::string> claims = http::encodeClaims(t);
  EXPECT_TRUE(claims.ok());
  return claims.ok() ? *claims : "{}";
}

void CheckToken(const std::string& token) {
  // A fixed clock keeps the outcome for a given token the same on every run.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  Result<jwt::VerifiedToken> v = jwt::Verify(token, kKey);
  if (v.ok()) {
    Result<jwt::RegisteredClaims> c = jwt::ParseRegisteredClaims(v->claims_json);
    // The verdict is ignored because mutated times may rightly be refused; the call only has to
    // return.
    if (c.ok()) (void)jwt::Validate(*c, now);
  } else {
    EXPECT_FALSE(v.error().message().empty());
  }
  // Runs the same token through the session reader whether or not the direct check accepted it.
  Result<http::authToken> t = http::parseToken(token, kKey, now);
  if (!t.ok()) {
    EXPECT_FALSE(t.error().message().empty());
  }
}

TEST(Tokens, MutatedTokenBytes) {
  std::string claims = ValidClaims();
  Result<std::string> good = jwt::Sign(claims, kKey);
  ASSERT_TRUE(good.ok());
  Result<std::string> good512 = jwt::Sign(claims, kKey, jwt::Algorithm::kHS512);
  ASSERT_TRUE(good512.ok());
  // Proves the starting token is accepted before mutating it; otherwise the run could pass while
  // seeing nothing but rejections.
  ASSERT_TRUE(http::parseToken(*good, kKey,
                               std::chrono::system_clock::time_point(std::chrono::seconds(
                                   1800000000)))
                  .ok());
  Exercise("jwt token bytes", 301, {*good, *good512, "a.b.c", "..", "e30.e30."}, CheckToken);
}

TEST(Tokens, SignedMutatedClaims) {
  std::string claims = ValidClaims();
  // The claims seeds put wrong types in known members and nest a pattern, a lone parenthesis, that
  // does not compile.
  Exercise("jwt signed claims", 302,
           {claims, R"({"aud":["a","b"],"exp":1e300,"nbf":-1,"iat":"x","user":null})",
            R"({"user":{"perm":{"admin":1},"rules":[{"regex":true,"regexp":{"raw":"("}}]}})"},
           [](const std::string& in) { CheckToken(SignWithHeader(R"({"alg":"HS256"})", in)); });
}

// Only the header varies here. The MAC is HMAC-SHA256 even when the header names another algorithm
// or none.
TEST(Tokens, SignedMutatedHeaders) {
  std::string claims = ValidClaims();
  Exercise("jwt signed header", 303,
           {R"({"alg":"HS256","typ":"JWT"})", R"({"alg":"none"})", R"({"alg":"HS256","crit":[]})",
            R"({"alg":["HS256"],"kid":{}})"},
           [&](const std::string& in) { CheckToken(SignWithHeader(in, claims)); });
}

}  // namespace
}  // namespace quenlow::robustness
