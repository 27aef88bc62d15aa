/*
 * Drives TokenCache with tokens signed on the spot and times passed in as plain seconds, so expiry
 * never depends on the real clock. The cases cover reuse of a remembered parse, refusal of changed
 * tokens and wrong keys, a cache smaller than its token set, and the same under several threads.
 * User ids show whether the claims returned belong to the token asked for.
 */
#include "backend/http/token_cache.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/jws.h"

namespace quenlow::http {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kKey = "first-key";

Clock::time_point At(int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

// A token for user id that expires at exp, issued at 1000.
std::string Token(uint64_t id, int64_t exp, std::string_view key = kKey) {
  boost::json::object claims{{"user", {{"id", id}, {"username", "u" + std::to_string(id)}}},
                             {"exp", exp},
                             {"iat", 1000}};
  Result<std::string> t = jwt::Sign(boost::json::serialize(claims), key);
  EXPECT_TRUE(t.ok());
  // EXPECT_TRUE has already recorded a failed signing; the empty string lets the calling test run
  // on to its own checks.
  return t.ok() ? *t : std::string();
}

TEST(TokenCacheTest, RemembersVerifiedClaimsButChecksTimesOnEveryUse) {
  TokenCache cache;
  const std::string token = Token(7, 2000);
  auto first = cache.Parse(token, kKey, At(1500));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->User.ID, 7u);
  auto again = cache.Parse(token, kKey, At(1600));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get()) << "the second use is served from memory";

  // Expired, issued in the future: refused although remembered.
  EXPECT_FALSE(cache.Parse(token, kKey, At(2000)).ok());
  EXPECT_FALSE(cache.Parse(token, kKey, At(999)).ok());
  // The two refusals did not spoil the token: 1999 lies after its issue at 1000 and before its
  // expiry at 2000.
  EXPECT_TRUE(cache.Parse(token, kKey, At(1999)).ok());
}

TEST(TokenCacheTest, RefusesWhatParseTokenRefuses) {
  TokenCache cache;
  const std::string token = Token(7, 2000);
  ASSERT_TRUE(cache.Parse(token, kKey, At(1500)).ok());

  // A new signing key invalidates every remembered token.
  EXPECT_FALSE(cache.Parse(token, "second-key", At(1500)).ok());
  EXPECT_TRUE(cache.Parse(Token(8, 2000, "second-key"), "second-key", At(1500)).ok());
  EXPECT_TRUE(cache.Parse(token, kKey, At(1500)).ok()) << "verified afresh under the old key";

  // One byte changed anywhere is another token, and its signature fails.
  for (size_t i : {size_t{0}, token.find('.') + 1, token.size() - 1}) {
    // The three positions fall in the header, the payload and the end of the signature.
    std::string changed = token;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(cache.Parse(changed, kKey, At(1500)).ok()) << "byte " << i;
  }
  EXPECT_FALSE(cache.Parse(token + "x", kKey, At(1500)).ok());
  EXPECT_FALSE(cache.Parse(token, "", At(1500)).ok());
}

TEST(TokenCacheTest, StaysBoundedAndCorrectWhenFull) {
  // Tokens 1 to 4 fill the cache, 5 and 9 each clear it, and in the second round 3 and 7 do. No
  // token is still there when its turn comes again, so all twenty calls parse.
  TokenCache cache(4);
  std::vector<std::string> tokens;
  for (uint64_t id = 1; id <= 10; ++id) tokens.push_back(Token(id, 2000));
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      auto parsed = cache.Parse(tokens[i], kKey, At(1500));
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ((*parsed)->User.ID, i + 1);
    }
  }
}

TEST(TokenCacheTest, ConcurrentUseAgrees) {
  // Five tokens for three places keep clears going while other threads read.
  TokenCache cache(3);
  std::vector<std::string> tokens;
  for (uint64_t id = 1; id <= 5; ++id) tokens.push_back(Token(id, 2000));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  // Each thread counts in its own element, so wrong needs no lock; it is read after the joins.
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const size_t pick = (t + static_cast<size_t>(i)) % tokens.size();
        auto parsed = cache.Parse(tokens[pick], kKey, At(1500));
        if (!parsed.ok() || (*parsed)->User.ID != pick + 1) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace quenlow::http
