/*
 * Checks digests and MACs against fixed vectors, and the comparison and random functions by their
 * properties. Digests are taken both ways, from a whole string and from a long stream read in
 * small pieces. Raw results pass through HexEncode before they are compared, so a mistake there
 * would show up as wrong digests and MACs.
 */
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/crypto/constant_time.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"
#include "platform/testutil/readers.h"

namespace quenlow::crypto {
namespace {

using A = HashAlgorithm;

// Hands out its data a few bytes at a time, so digests see many small writes.
class TrickleReader final : public io::Reader {
 public:
  TrickleReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The smallest of the caller's room, the step and what is left. Once all is handed out this is
    // 0, which marks the end of the data.
    const size_t k = std::min({n, step_, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};


// FIPS 180 and RFC 1321 vectors ("abc" and one million "a").
const struct {
  A alg;
  const char* abc;
  const char* million_a;
} kDigests[] = {
    {A::kMd5, "900150983cd24fb0d6963f7d28e17f72", "7707d6ae4e027c70eea2a935c2296f21"},
    {A::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {A::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {A::kSha384,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d"
     "8985"},
    {A::kSha512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577"
     "c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(DigestTest, KnownVectorsOneShotAndStreamed) {
  for (const auto& v : kDigests) {
    Result<std::string> raw = Digest(v.alg, "abc");
    ASSERT_TRUE(raw.ok());
    // Ties the DigestSize table to the length OpenSSL really produced.
    EXPECT_EQ(raw->size(), DigestSize(v.alg));
    EXPECT_EQ(HexEncode(*raw), v.abc);

    // An odd step is no multiple of a 64 or 128 byte hash block, so writes of this size end in the
    // middle of blocks. Given a buffer of at least 4093 bytes, the million bytes come as 244 full
    // reads and one of 1308.
    TrickleReader src(std::string(1000000, 'a'), 4093);
    Result<std::string> hex = HexDigest(v.alg, src);
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(*hex, v.million_a);
  }
}

TEST(DigestTest, ReadErrorsAndMisuseAreErrors) {
  testutil::FailingReader bad(Error::Os(EIO, "read", "/x"));
  Result<std::string> hex = HexDigest(A::kSha256, bad);
  ASSERT_FALSE(hex.ok());
  // The reader's own message must arrive unchanged, without a "digest:" prefix.
  EXPECT_EQ(hex.error().message(), "read /x: input/output error");

  Result<Hasher> h = Hasher::New(A::kMd5);
  ASSERT_TRUE(h.ok());
  // This first Sum finishes the Hasher; the Write and the second Sum below must then fail instead
  // of reaching the finalized context.
  ASSERT_TRUE(h->Sum().ok());
  EXPECT_FALSE(h->Write("more").ok());
  EXPECT_FALSE(h->Sum().ok());
}

TEST(HmacTest, Rfc4231AndEmptyKey) {
  const struct {
    A alg;
    std::string key, data;
    const char* mac;
  } kCases[] = {
      {A::kSha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {A::kSha384, "Jefe", "what do ya want for nothing?",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "2"
       "1649"},
      {A::kSha512, "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0"
       "e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {A::kSha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : kCases) {
    Result<std::string> mac = Hmac(c.alg, c.key, c.data);
    ASSERT_TRUE(mac.ok());
    EXPECT_EQ(HexEncode(*mac), c.mac);
  }
}

TEST(ConstantTimeTest, EqualOnlyForSameBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  // The explicit lengths keep the byte after the NUL. A comparison that stopped at the NUL would
  // call these two equal.
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomTest, FillsWhatIsAsked) {
  Result<std::string> none = RandomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Larger than one getrandom call is guaranteed to deliver.
  Result<std::string> a = RandomBytes(1 << 20);
  Result<std::string> b = RandomBytes(1 << 20);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), size_t{1} << 20);
  // Two independent draws of 2^20 bytes agree with a chance of 2^-8388608, so equal results mean a
  // broken source.
  EXPECT_NE(*a, *b);
  // A megabyte of real randomness uses every byte value.
  bool seen[256] = {};
  // The cast matters where char is signed: bytes from 0x80 up would otherwise give negative
  // indexes. A given value is absent from 2^20 random bytes with a chance below e^-4096.
  for (char c : *a) seen[static_cast<unsigned char>(c)] = true;
  EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; }));
}

}  // namespace
}  // namespace quenlow::crypto
