#include "platform/crypto/bcrypt.h"

#include <crypt.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/crypto/constant_time.h"
#include "platform/crypto/random.h"

namespace quenlow::crypto {
namespace {

// "$2a$10$" + 22 salt characters: what libxcrypt takes as the setting.
constexpr size_t kSettingSize = 29;
constexpr size_t kHashSize = 60;
constexpr size_t kSaltBytes = 16;

bool IsBcryptChar(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

Error NotBcrypt(std::string_view why) {
  return Error::WithMessage(fmt::format("bcrypt: not a bcrypt hash: {}", why), ErrNotBcryptHash());
}

// Checks the shape "$2x$NN$<53 chars>" so that only well-formed settings reach the library.
Error CheckShape(std::string_view hash) {
  if (hash.size() != kHashSize) return NotBcrypt(fmt::format("length {}", hash.size()));
  if (hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') {
    return NotBcrypt("bad prefix");
  }
  if (hash[2] < 'a' || hash[2] > 'z') return NotBcrypt("bad variant");
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') {
    return NotBcrypt("bad cost");
  }
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost) {
    return NotBcrypt(fmt::format("cost {} outside [{}, {}]", cost, kBcryptMinCost, kBcryptMaxCost));
  }
  for (size_t i = 7; i < kHashSize; ++i) {
    if (!IsBcryptChar(hash[i])) return NotBcrypt(fmt::format("bad character at {}", i));
  }
  return {};
}

// A work area that wipes itself: it holds a copy of the password and the key schedule.
struct WipedCryptData {
  crypt_data data{};
  ~WipedCryptData() { explicit_bzero(&data, sizeof data); }
};

// The setting handed to the library for a stored hash. libxcrypt computes 2a, 2b and 2y itself;
// every other letter is read as the standard algorithm (2b), the way other implementations read
// them. That includes 2x, which libxcrypt would compute with the old sign-extension bug: a
// hash made by that bug verifies only for passwords of 7-bit bytes, where the bug changes
// nothing, and the weak algorithm is never used.
std::string SettingOf(std::string_view hash) {
  std::string setting(hash.substr(0, kSettingSize));
  if (setting[2] != 'a' && setting[2] != 'b' && setting[2] != 'y') setting[2] = 'b';
  return setting;
}

// Runs bcrypt on password (NUL-free, at most 72 bytes) with the 29-character setting.
Result<std::string> Crypt(std::string_view password, std::string_view setting) {
  // Both go to the library as C strings.
  std::string phrase(password);
  std::string set(setting);
  auto work = std::make_unique<WipedCryptData>();
  errno = 0;
  const char* out = crypt_rn(phrase.c_str(), set.c_str(), &work->data, sizeof work->data);
  explicit_bzero(phrase.data(), phrase.size());
  if (out == nullptr || out[0] == '*') {
    return Error::Os(errno != 0 ? errno : EINVAL, "bcrypt: crypt_rn");
  }
  std::string result(out);
  if (result.size() != kHashSize) return Error::New("bcrypt: unexpected hash from crypt_rn");
  return result;
}

}  // namespace

const Error& ErrPasswordTooLong() {
  static const Error err = Error::New("bcrypt: password length exceeds 72 bytes");
  return err;
}

const Error& ErrMismatchedHashAndPassword() {
  static const Error err =
      Error::New("bcrypt: hashed password is not the hash of the given password");
  return err;
}

const Error& ErrNotBcryptHash() {
  static const Error err = Error::New("bcrypt: not a bcrypt hash");
  return err;
}

Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) return ErrPasswordTooLong();
  if (password.find('\0') != std::string_view::npos) {
    return Error::New("bcrypt: password contains a NUL byte");
  }
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost) {
    return Error::New(fmt::format("bcrypt: cost {} is outside the allowed range [{}, {}]", cost,
                                  kBcryptMinCost, kBcryptMaxCost));
  }
  char salt[kSaltBytes];
  if (Error err = FillRandom(salt, sizeof salt); !err.ok()) return Wrapf("bcrypt: salt: %w", err);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  const char* made = crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt, sizeof salt,
                                      setting, sizeof setting);
  explicit_bzero(salt, sizeof salt);
  if (made == nullptr) return Error::Os(errno != 0 ? errno : EINVAL, "bcrypt: crypt_gensalt_rn");
  if (std::strlen(setting) != kSettingSize) {
    return Error::New("bcrypt: unexpected setting from crypt_gensalt_rn");
  }
  return Crypt(password, setting);
}

Error BcryptCompare(std::string_view hash, std::string_view password) {
  if (Error err = CheckShape(hash); !err.ok()) return err;
  // Only the first 72 bytes take part in bcrypt; cutting here keeps long inputs within what
  // the library accepts without changing the result.
  if (password.size() > kBcryptMaxPasswordBytes)
    password = password.substr(0, kBcryptMaxPasswordBytes);
  if (password.find('\0') != std::string_view::npos) return ErrMismatchedHashAndPassword();
  Result<std::string> made = Crypt(password, SettingOf(hash));
  if (!made) return made.error();
  // The library re-encodes the salt, which may differ from the stored text in the unused low
  // bits of its last character; only the hash part decides.
  if (!ConstantTimeEqual(std::string_view(*made).substr(kSettingSize), hash.substr(kSettingSize))) {
    return ErrMismatchedHashAndPassword();
  }
  return {};
}

bool BcryptMatches(std::string_view hash, std::string_view password) {
  return BcryptCompare(hash, password).ok();
}

}  // namespace quenlow::crypto
