/*
 * Tests signing and verification, both against themselves and against an independent Python
 * implementation run as a command. Tokens cross in both directions, so a mistake shared by Sign
 * and Verify would still show up. The refusal tests take a good token apart, change one piece and
 * check which error identity comes back, which also pins the order of Verify's checks. The fixture
 * holds one key in two forms: raw for this code and hex for the peer.
 */
#include "platform/jwt/jws.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/crypto/base64.h"
#include "platform/crypto/hex.h"
#include "platform/jwt/claims.h"
#include "platform/jwt/errors.h"
#include "platform/testutil/command.h"

namespace quenlow::jwt {
namespace {

using crypto::Base64Encode;
using crypto::Base64Encoding;
using testutil::ShellQuote;

// Runs the python3-jwt peer; returns its output without a trailing line feed. Arguments are
// single-quoted for the shell, so the tests pass no single quotes.
std::string Peer(const std::string& args) {
  return testutil::Python("testdata/jwt_peer.py " + args);
}

// Whole seconds since the Unix epoch, the unit of the time claims.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key's length, 16, is given explicitly because the NUL in second place would otherwise end
// the string after one byte.
class JwsTest : public ::testing::Test {
 protected:
  // A key with every kind of byte, as the settings hold.
  const std::string key_ = std::string("k\0\xff\x80 signing key", 16);
  // Hex lets the NUL and the high bytes pass through a shell argument. It must be declared after
  // key_, since members are initialised in declaration order.
  const std::string key_hex_ = crypto::HexEncode(key_);
};

TEST_F(JwsTest, OwnTokenVerifiesWithPeer) {
  // Read once and reused, so the expected peer output holds the same numbers as the token even if
  // the second changes midway.
  const int64_t now = Now();
  const std::string claims = R"({"user":{"id":1,"username":"admin","password":""},)"
                             R"("iss":"Quenlow","exp":)" +
                             std::to_string(now + 7200) + R"(,"iat":)" + std::to_string(now) + "}";
  Result<std::string> token = Sign(claims, key_);
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(Peer("header " + ShellQuote(*token)), R"({"alg":"HS256","typ":"JWT"})");
  // The peer prints object members sorted by name, so "exp" comes first here although the claims
  // were signed with "user" first.
  EXPECT_EQ(Peer("decode " + ShellQuote(*token) + " " + key_hex_),
            R"({"claims":{"exp":)" + std::to_string(now + 7200) + R"(,"iat":)" +
                std::to_string(now) +
                R"(,"iss":"Quenlow","user":{"id":1,"password":"","username":"admin"}},)"
                R"("header":{"alg":"HS256","typ":"JWT"}})");
  // No padding anywhere, and the claims travel exactly as given.
  EXPECT_EQ(token->find('='), std::string::npos);
  Result<VerifiedToken> back = Verify(*token, key_);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Byte equality, not JSON equality: the claims must come back without reordering or
  // reformatting.
  EXPECT_EQ(back->claims_json, claims);
  EXPECT_EQ(back->algorithm, Algorithm::kHS256);

  EXPECT_EQ(Peer("decode " + ShellQuote(*token) + " " + crypto::HexEncode("other key")),
            "ERROR InvalidSignatureError");
}

// Each algorithm is tried both ways: a peer token goes through Verify, ParseRegisteredClaims and
// Validate, then a token from Sign goes to the peer.
TEST_F(JwsTest, PeerTokensOfEveryHmacAlgorithmVerify) {
  const int64_t now = Now();
  const std::string claims = R"({"user":{"id":7},"exp":)" + std::to_string(now + 60) +
                             R"(,"iat":)" + std::to_string(now) + "}";
  const std::pair<const char*, Algorithm> kAlgs[] = {
      {"HS256", Algorithm::kHS256}, {"HS384", Algorithm::kHS384}, {"HS512", Algorithm::kHS512}};
  for (const auto& [name, alg] : kAlgs) {
    const std::string token =
        Peer(std::string("encode ") + name + " " + key_hex_ + " " + ShellQuote(claims));
    Result<VerifiedToken> got = Verify(token, key_);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error().message();
    EXPECT_EQ(got->algorithm, alg);
    Result<RegisteredClaims> rc = ParseRegisteredClaims(got->claims_json);
    ASSERT_TRUE(rc.ok());
    EXPECT_EQ(rc->expires_at, now + 60);
    EXPECT_EQ(rc->issued_at, now);
    // Uses the real clock, so this must run within the 60 seconds the token lives.
    EXPECT_TRUE(Validate(*rc, std::chrono::system_clock::now()).ok());

    EXPECT_TRUE(Is(Verify(token, "another key").error(), ErrSignatureInvalid())) << name;
    // Our own tokens of this algorithm verify with the peer too.
    Result<std::string> own = Sign(claims, key_, alg);
    ASSERT_TRUE(own.ok());
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with {"claims", not an error line.
    EXPECT_NE(Peer("decode " + ShellQuote(*own) + " " + key_hex_).rfind("{\"claims\"", 0),
              std::string::npos);
  }
}

TEST_F(JwsTest, NoneAndOtherAlgorithmsAreRefused) {
  const std::string peer_none =
      Peer("encode none " + key_hex_ + " " + ShellQuote(R"({"user":{"id":1}})"));
  ASSERT_EQ(peer_none.back(), '.');  // an unsigned token: empty signature
  // The header is judged before the signature, so the empty signature does not turn this into
  // ErrSignatureInvalid.
  EXPECT_TRUE(Is(Verify(peer_none, key_).error(), ErrTokenUnverifiable()));

  const std::string claims = Base64Encode(R"({"user":{"id":1}})", Base64Encoding::kRawUrl);
  // Even with a signature that is a valid HS256 MAC of the signing input, a header that does not
  // name an accepted algorithm is refused.
  for (const char* header :
       {R"({"alg":"none","typ":"JWT"})", R"({"alg":"None"})", R"({"alg":"RS256"})",
        R"({"alg":"hs256"})", R"({"alg":"HS256 "})", R"({"alg":"HS256","crit":["exp"],"exp":1})"}) {
    Result<std::string> good = Sign(R"({"user":{"id":1}})", key_);
    ASSERT_TRUE(good.ok());
    // Starts at the last dot and keeps it, which is why the token below adds a dot only between
    // header and claims.
    const std::string sig = good->substr(good->rfind('.'));
    const std::string token = Base64Encode(header, Base64Encoding::kRawUrl) + "." + claims + sig;
    Result<VerifiedToken> got = Verify(token, key_);
    ASSERT_FALSE(got.ok()) << header;
    // The "crit" case names HS256, an accepted algorithm, so its refusal comes from the "crit"
    // check alone.
    EXPECT_TRUE(Is(got.error(), ErrTokenUnverifiable())) << header << ": " << got.error().message();
  }
}

TEST_F(JwsTest, MalformedInputIsAnErrorValue) {
  Result<std::string> good = Sign(R"({"a":1})", key_);
  ASSERT_TRUE(good.ok());
  // h, c and s are the three encoded parts without their dots; the table recombines them with one
  // part damaged at a time.
  const std::string h = good->substr(0, good->find('.'));
  const std::string c = good->substr(h.size() + 1, good->rfind('.') - h.size() - 1);
  const std::string s = good->substr(good->rfind('.') + 1);
  auto b64 = [](const std::string& t) { return Base64Encode(t, Base64Encoding::kRawUrl); };
  std::string flipped = s;
  // Swaps in another base64url character so that decoding still works and the MAC comparison is
  // what fails. An early position matters: the last of the 43 characters of a 32-byte MAC carries
  // two unused bits, so changing it might not change the bytes.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';

  // The expected error shows how far Verify got. s has 43 characters: dropping two leaves 41, a
  // length base64 cannot have, so it is malformed; dropping one leaves 42, which decode to 31
  // bytes and fail the comparison. The last two rows pass the size limit, one without dots and one
  // with three well-placed parts. want may be a reference because the error values are statics.
  const struct {
    std::string token;
    const Error& want;
  } kCases[] = {
      {"", ErrTokenMalformed()},
      {"..", ErrTokenMalformed()},
      {h + "." + c, ErrTokenMalformed()},
      {*good + ".", ErrTokenMalformed()},
      {h + "." + c + "." + s + "." + s, ErrTokenMalformed()},
      {h + "=." + c + "." + s, ErrTokenMalformed()},  // padding
      {"!" + h.substr(1) + "." + c + "." + s, ErrTokenMalformed()},
      {b64("{\"alg\":") + "." + c + "." + s, ErrTokenMalformed()},  // header not JSON
      {b64("[\"HS256\"]") + "." + c + "." + s, ErrTokenMalformed()},
      {b64("{\"alg\":256}") + "." + c + "." + s, ErrTokenMalformed()},
      {b64("{\"typ\":\"JWT\"}") + "." + c + "." + s, ErrTokenMalformed()},
      {b64(std::string(100, '[')) + "." + c + "." + s, ErrTokenMalformed()},  // too deep
      {h + "." + c + "." + s + "=", ErrTokenMalformed()},
      {h + "." + c + "." + s.substr(2), ErrTokenMalformed()},  // length leaves a lone char
      {h + "." + c + "." + s.substr(1), ErrSignatureInvalid()},
      {h + "." + c + "." + flipped, ErrSignatureInvalid()},
      {h + "." + c + ".", ErrSignatureInvalid()},
      {h + "." + b64("{\"a\":2}") + "." + s, ErrSignatureInvalid()},
      {h + "." + c + "x." + s, ErrSignatureInvalid()},  // the MAC covers the text as sent
      {std::string(kMaxTokenSize + 1, 'a'), ErrTokenMalformed()},
      {h + "." + std::string(kMaxTokenSize, 'A') + "." + s, ErrTokenMalformed()},
  };
  for (const auto& tc : kCases) {
    Result<VerifiedToken> got = Verify(tc.token, key_);
    // Cut to 80 characters because the oversized tokens would put over a million into the failure
    // message.
    ASSERT_FALSE(got.ok()) << tc.token.substr(0, 80);
    EXPECT_TRUE(Is(got.error(), tc.want))
        << tc.token.substr(0, 80) << ": " << got.error().message();
  }
}

TEST_F(JwsTest, EmptyKeyIsRefused) {
  EXPECT_TRUE(Is(Sign("{}", "").error(), ErrInvalidKey()));
  Result<std::string> token = Sign("{}", key_);
  ASSERT_TRUE(token.ok());
  // The token itself is good, so only the empty key can cause the refusal.
  EXPECT_TRUE(Is(Verify(*token, "").error(), ErrInvalidKey()));
}

}  // namespace
}  // namespace quenlow::jwt
