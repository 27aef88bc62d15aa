#include "platform/crypto/bcrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "platform/testutil/command.h"

namespace quenlow::crypto {
namespace {

// Runs the python3-bcrypt peer and returns its output without the line feed. Arguments are
// single-quoted for the shell; the tests only pass hashes and plain ASCII passwords.
std::string Peer(const std::string& args) {
  return testutil::Python("testdata/bcrypt_peer.py " + args);
}

TEST(BcryptTest, OwnHashVerifiesWithPeer) {
  Result<std::string> hash = BcryptHash("correct horse");
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_EQ(Peer("check " + testutil::ShellQuote(*hash) + " 'correct horse'"), "True");
  EXPECT_EQ(Peer("check " + testutil::ShellQuote(*hash) + " 'correct horsE'"), "False");
  EXPECT_TRUE(BcryptMatches(*hash, "correct horse"));
  EXPECT_TRUE(Is(BcryptCompare(*hash, "correct horsE"), ErrMismatchedHashAndPassword()));

  // A fresh salt every time.
  Result<std::string> again = BcryptHash("correct horse");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*hash, *again);
}

TEST(BcryptTest, PeerHashesOfEveryVariantAndCostVerify) {
  const struct {
    const char* variant;
    int cost;
  } kCases[] = {{"2a", 4}, {"2b", 5}, {"2y", 10}, {"2y", 4}};
  for (const auto& c : kCases) {
    const std::string hash =
        Peer(std::string("hash ") + c.variant + " " + std::to_string(c.cost) + " 'se cr3t!'");
    ASSERT_EQ(hash.size(), 60u) << hash;
    ASSERT_EQ(hash.substr(0, 4), std::string("$") + c.variant + "$");
    EXPECT_TRUE(BcryptMatches(hash, "se cr3t!")) << hash;
    EXPECT_FALSE(BcryptMatches(hash, "se cr3t")) << hash;
    EXPECT_TRUE(Is(BcryptCompare(hash, ""), ErrMismatchedHashAndPassword()));
  }
}

// Hashes made by the peer with the standard algorithm verify under every one-letter variant
// name, also for a password of 8-bit bytes (where the old 2x bug would compute something else).
TEST(BcryptTest, EveryOneLetterVariantVerifies) {
  for (const std::string password : {"se cr3t!", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac"}) {
    const std::string hash = Peer("hash 2b 4 " + testutil::ShellQuote(password));
    ASSERT_EQ(hash.size(), 60u) << hash;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      std::string named = hash;
      named[2] = letter;
      SCOPED_TRACE(named);
      EXPECT_TRUE(BcryptMatches(named, password));
      EXPECT_TRUE(Is(BcryptCompare(named, password + "x"), ErrMismatchedHashAndPassword()));
    }
  }
}

TEST(BcryptTest, PasswordLengthLimit) {
  const std::string max(72, 'p');
  Result<std::string> too_long = BcryptHash(max + "q", 4);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(Is(too_long.error(), ErrPasswordTooLong()));
  EXPECT_EQ(too_long.error().message(), "bcrypt: password length exceeds 72 bytes");

  Result<std::string> hash = BcryptHash(max, 4);
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(Peer("check " + testutil::ShellQuote(*hash) + " " + testutil::ShellQuote(max)), "True");
  // Bytes past the 72nd take no part in bcrypt, here as everywhere else.
  EXPECT_TRUE(BcryptMatches(*hash, max + std::string(1000, 'x')));
  EXPECT_FALSE(BcryptMatches(*hash, std::string(71, 'p')));
}

TEST(BcryptTest, RefusesNulBytesAndBadCosts) {
  EXPECT_FALSE(BcryptHash(std::string("ab\0cd", 5), 4).ok());
  Result<std::string> ab = BcryptHash("ab", 4);
  ASSERT_TRUE(ab.ok());
  // The C library would stop at the NUL and see "ab".
  EXPECT_TRUE(Is(BcryptCompare(*ab, std::string("ab\0cd", 5)), ErrMismatchedHashAndPassword()));
  for (int cost : {-1, 0, 3, 32}) {
    Result<std::string> bad = BcryptHash("pw", cost);
    EXPECT_FALSE(bad.ok()) << cost;
  }
}

TEST(BcryptTest, AnythingButABcryptHashIsFalse) {
  // A hash of "pw" made by the peer, to derive broken ones from.
  const std::string good = "$2b$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW";
  ASSERT_TRUE(BcryptMatches(good, "pw"));
  // Writers that keep the salt text as given may leave unused bits set in its last character.
  EXPECT_TRUE(BcryptMatches("$2b$04$abcdefghijklmnopqrstuvyvPXIbu7xe6/CED2DzX8z6Si09MlzlW", "pw"));
  const std::string kCases[] = {
      "",
      "pw",
      "$2a$",
      good.substr(0, 59),
      good + "x",
      "$2A$" + good.substr(4),
      "$2{$" + good.substr(4),
      "$2$$" + good.substr(4),
      "$20$" + good.substr(4),
      "$3a$" + good.substr(4),
      "$2b$03$" + good.substr(7),
      "$2b$32$" + good.substr(7),
      "$2b$1a$" + good.substr(7),
      "$2b$04$" + good.substr(7, 52) + "!",
      "$2b$04$" + good.substr(7, 52) + std::string(1, '\0'),
      "x2b$04$" + good.substr(7),
      "$1$abcdefgh$" + std::string(48, 'a'),  // another crypt method
      std::string(60, '$'),
  };
  for (const std::string& hash : kCases) {
    EXPECT_FALSE(BcryptMatches(hash, "pw")) << hash;
    EXPECT_TRUE(Is(BcryptCompare(hash, "pw"), ErrNotBcryptHash())) << hash;
  }
}

TEST(BcryptTest, CallsFromManyThreadsDoNotInterfere) {
  std::vector<std::thread> threads;
  bool ok[4] = {};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      const std::string pw = "password " + std::to_string(t);
      bool all = true;
      for (int i = 0; i < 3; ++i) {
        Result<std::string> h = BcryptHash(pw, 4);
        all = all && h.ok() && BcryptMatches(*h, pw) && !BcryptMatches(*h, pw + "x");
      }
      ok[t] = all;
    });
  }
  for (std::thread& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
}  // namespace quenlow::crypto
