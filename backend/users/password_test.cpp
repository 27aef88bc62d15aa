#include "backend/users/password.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testutil/command.h"

namespace quenlow::users {
namespace {

// Asks python3-bcrypt whether hash is a hash of password. The arguments go through the shell in
// single quotes, so the tests pass only hashes and quote-free ASCII passwords.
std::string PythonCheck(const std::string& hash, const std::string& password) {
  return testutil::Python("testdata/bcrypt_check.py " + testutil::ShellQuote(hash) + " " +
                          testutil::ShellQuote(password));
}

TEST(PasswordTest, HashPwdIsBcrypt2aCost10AndVerifiesElsewhere) {
  Result<std::string> hash = HashPwd("open sesame");
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_EQ(PythonCheck(*hash, "open sesame"), "True");
  EXPECT_EQ(PythonCheck(*hash, "open sesamE"), "False");
  EXPECT_TRUE(CheckPwd("open sesame", *hash));
  EXPECT_FALSE(CheckPwd("open sesamE", *hash));

  Result<std::string> again = HashPwd("open sesame");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *hash) << "each hash gets a fresh salt";
}

TEST(PasswordTest, CheckPwdAcceptsHashesMadeElsewhere) {
  // Made by python3-bcrypt; 2b and 2y name the same algorithm as 2a.
  const char* kHashes[] = {
      "$2b$06$QvR66FHXKfeJoaVk4xZk1.4/3fLyFhB3MemgDyS1.QFucn4eGDvvO",
      "$2y$05$JdLGIkkR6Yf5cCPN8apTSuQJ0wKKQoDcDtwrXTsUz8TCZ/w2lT6De",
      "$2a$04$itxh48AaBYqhdrEjOPi0nOQrWlQoQGohpaWzCyCObkNUZAlapmNXO",
  };
  for (const char* hash : kHashes) {
    EXPECT_TRUE(CheckPwd("open sesame", hash)) << hash;
    EXPECT_FALSE(CheckPwd("open sesam", hash)) << hash;
    EXPECT_FALSE(CheckPwd("", hash)) << hash;
  }
}

TEST(PasswordTest, CheckPwdIsFalseForWhatIsNotABcryptHash) {
  const char* kNotHashes[] = {
      "",
      "open sesame",
      "$1$abcdefgh$0123456789abcdefghijkl",
      "$2b$06$QvR66FHXKfeJoaVk4xZk1.4/3fLyFhB3MemgDyS1.QFucn4eGDvv",   // one character short
      "$2b$99$QvR66FHXKfeJoaVk4xZk1.4/3fLyFhB3MemgDyS1.QFucn4eGDvvO",  // no such cost
  };
  for (const char* hash : kNotHashes) EXPECT_FALSE(CheckPwd("open sesame", hash)) << hash;
}

TEST(PasswordTest, SeventyThreeBytesAreRefused) {
  Result<std::string> refused = HashPwd(std::string(73, 'a'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "bcrypt: password length exceeds 72 bytes");

  Result<std::string> longest = HashPwd(std::string(72, 'a'));
  ASSERT_TRUE(longest.ok()) << longest.error().message();
  EXPECT_TRUE(CheckPwd(std::string(72, 'a'), *longest));
  EXPECT_EQ(PythonCheck(*longest, std::string(72, 'a')), "True");
}

}  // namespace
}  // namespace quenlow::users
