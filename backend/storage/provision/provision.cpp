/*
 * Builds account and share link records from settings and request data, and reports failures as
 * values. Accounts start from the user defaults, have members overwritten in a fixed order, and
 * are saved through CreateUser, which checks the input, then makes the home directory, then saves.
 * PublicUser is the exception: it saves directly, without the username check or a home directory,
 * and holds a process-wide lock while it does. Links are only built here and left to the caller to
 * store. Generated passwords, hashes and tokens all come from RandomText.
 */
#include "backend/storage/provision/provision.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/settings/dir.h"
#include "backend/share/storage.h"
#include "backend/users/reserved.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/random.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace quenlow::provision {
namespace {

// These sizes are multiples of three, so Base64 turns them into whole groups of four characters: 6
// bytes give 8 characters, 18 give 24 and 24 give 32.
constexpr size_t kHashBytes = 6;
constexpr size_t kTokenBytes = 24;
constexpr size_t kPasswordBytes = 18;
constexpr char kAdminUsername[] = "admin";

// An expiry further away than this many seconds has no 64-bit nanosecond duration.
constexpr int64_t kMaxExpirySeconds = std::numeric_limits<int64_t>::max() / 1000000000;

// path made absolute and clean, with the root written as the empty text.
std::string absClean(std::string_view path) {
  std::string cleaned = fs::Clean(std::string("/").append(path));
  // With the root as empty text, two results can be joined by plain concatenation: the second
  // brings its own leading slash, or adds nothing.
  if (cleaned == "/") cleaned.clear();
  return cleaned;
}

// An optional "+" or "-" followed by decimal digits, nothing else.
Result<int64_t> parseAmount(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // from_chars accepts a leading minus but not a plus, so the plus has to be dropped while the
  // minus is kept for the conversion below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool well_formed = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!well_formed) {
    return Error::New(fmt::format("invalid expires {:?}: not a decimal integer", text));
  }
  // Parsing the digits and the sign together keeps the most negative value reachable.
  std::string_view number = negative ? text : digits;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone do not ensure a fit: 99999999999999999999 passes the test above and is refused
  // here.
  if (ec != std::errc() || end != number.data() + number.size()) {
    return Error::New(fmt::format("invalid expires {:?}: value out of range", text));
  }
  return value;
}

int64_t unitSeconds(std::string_view unit) {
  if (unit == "seconds") return 1;
  if (unit == "minutes") return 60;
  if (unit == "days") return 24 * 3600;
  return 3600;  // hours, and every unit nobody defined
}

Result<int64_t> expiryTime(const share::CreateBody& body) {
  Result<int64_t> amount = parseAmount(body.Expires);
  if (!amount.ok()) return amount.error();
  const int64_t unit = unitSeconds(body.Unit);
  // Dividing the limit first keeps the multiplication below from overflowing. For days it is
  // 9223372036 / 86400, so at most 106751 days pass.
  const int64_t limit = kMaxExpirySeconds / unit;
  if (*amount > limit || *amount < -limit) {
    return Error::New(
        fmt::format("invalid expires {:?} {:?}: duration out of range", body.Expires, body.Unit));
  }
  // Negative amounts are accepted within the same range and give a time in the past.
  return share::UnixNow() + *amount * unit;
}

// Guards the make-if-missing step of the public user, so that creations racing while he is
// missing make him once. Process-wide because any number of handlers may share one users store.
std::mutex& publicUserMutex() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static std::mutex mu;
  return mu;
}

}  // namespace

Result<std::string> RandomText(size_t n) {
  Result<std::string> bytes = crypto::RandomBytes(n);
  if (!bytes.ok()) return bytes.error();
  return crypto::Base64Encode(*bytes, crypto::Base64Encoding::kRawUrl);
}

users::User FromDefaults(const settings::Settings& s) {
  users::User user;
  s.UserDefaults.Apply(user);
  return user;
}

users::User CommandLineUser(const settings::Settings& s, std::string name, std::string password,
                            bool admin, const std::optional<std::string>& scope) {
  users::User user = FromDefaults(s);
  user.Username = std::move(name);
  user.Password = std::move(password);
  if (admin) user.Perm = users::Permissions::All();
  // Only an absent scope keeps the default; an empty one that was given replaces it.
  if (scope) user.Scope = *scope;
  return user;
}

// user is changed along the way: when the save fails it already carries the new scope and ID 0.
Outcome CreateUser(users::Store& users, const settings::Settings& s, std::string_view root,
                   users::User& user) {
  if (user.Password.empty()) return {Step::kInput, errors::ErrEmptyPassword};
  if (Error err = users::CheckNewUsername(user.Username); !err.ok()) return {Step::kInput, err};
  // The whole list is needed to compare homes, so failing to read it counts as a failure of the
  // home step.
  Result<std::vector<users::User>> existing = users.Gets("");
  if (!existing.ok()) return {Step::kHome, existing.error()};
  Result<std::string> home =
      settings::MakeUserDir(s, *existing, user.Username, user.Scope, root);
  if (!home.ok()) return {Step::kHome, home.error()};
  user.Scope = std::move(*home);
  // The record store replaces a record saved under an id it already holds, so an id that came
  // with the record would turn a creation into the silent overwrite of another account.
  user.ID = 0;
  if (Error err = users.Save(user); !err.ok()) return {Step::kStore, err};
  return {};
}

Result<std::string> FirstAdministrator(users::Store& users, const settings::Settings& s,
                                       std::string_view root,
                                       const std::optional<std::string>& password) {
  Result<std::vector<users::User>> existing = users.Gets("");
  if (!existing.ok()) return existing.error();
  if (!existing->empty()) return std::string();
  std::string drawn;
  // An empty password counts as none given, since CreateUser would refuse it.
  if (!password || password->empty()) {
    Result<std::string> p = RandomText(kPasswordBytes);
    if (!p.ok()) return p.error();
    drawn = *p;
  }
  users::User admin = FromDefaults(s);
  admin.Username = s.Auth.AdminUsername.empty() ? kAdminUsername : s.Auth.AdminUsername;
  // password is dereferenced only when nothing was drawn, and in that case the test above has
  // shown that it holds a non-empty text.
  admin.Password = drawn.empty() ? *password : drawn;
  admin.Scope = "/";
  admin.Perm = users::Permissions::All();
  if (Outcome o = CreateUser(users, s, root, admin); !o.ok()) {
    return Wrapf("failed to store the administrator: %w", o.err);
  }
  // A password the caller supplied is not echoed back; the result is then empty.
  return drawn;
}

Result<users::User> PublicUser(users::Store& users, const settings::UserDefaults& defaults) {
  const users::Identifier name = users::ByName(std::string(users::kPublicUsername));
  Result<users::User> stored = users.Get("", name);
  // The usual case, a user already stored, returns here without taking the lock.
  if (stored.ok()) return stored;

  std::lock_guard<std::mutex> lock(publicUserMutex());
  // Another thread may have made him while this one waited for the lock, so the lookup is repeated
  // before anything is created.
  stored = users.Get("", name);
  if (stored.ok()) return stored;
  users::User fresh;
  defaults.Apply(fresh);
  fresh.Username = std::string(users::kPublicUsername);
  Result<std::string> password = RandomText(kTokenBytes);
  if (!password.ok()) return password.error();
  fresh.Password = std::move(*password);
  fresh.Scope = "./";
  fresh.ViewMode = "normal";
  fresh.LockPassword = true;
  // This clears what the defaults granted, so it must come after Apply and before the two
  // permissions below.
  fresh.Perm = users::Permissions{};
  fresh.Perm.Create = true;
  fresh.Perm.Download = true;
  Error err = users.Save(fresh);
  if (err.ok()) return fresh;
  // The lock covers this process only, so the name can still be taken between the lookup and the
  // save.
  if (Is(err, errors::ErrExist)) {
    stored = users.Get("", name);
    if (stored.ok()) return stored;
  }
  log::Print("error handling share user profile");
  // ID 0 marks the record as not stored, whatever the failed save left in it.
  fresh.ID = 0;
  return fresh;
}

// Each part is cleaned before joining, so dots in path are resolved within path alone: scope
// /users/bob with ../x gives /users/bob/x, where joining first would give /users/x.
std::string LinkPath(std::string_view scope, std::string_view path) {
  return absClean(absClean(scope) + absClean(path));
}

Result<share::Link> NewLink(const share::CreateBody& body, std::string path, uint64_t owner) {
  share::Link link;
  Result<std::string> hash = RandomText(kHashBytes);
  if (!hash.ok()) return hash.error();
  link.Hash = std::move(*hash);
  // Without an expiry text the link keeps Expire at its initial value. A bad one is refused here,
  // before the deliberately slow bcrypt hash is computed.
  if (!body.Expires.empty()) {
    Result<int64_t> at = expiryTime(body);
    if (!at.ok()) return at.error();
    link.Expire = *at;
  }
  if (!body.Password.empty()) {
    Result<std::string> hashed = crypto::BcryptHash(body.Password, crypto::kBcryptDefaultCost);
    if (!hashed.ok()) return Wrapf("failed to hash password: %w", hashed.error());
    link.PasswordHash = std::move(*hashed);
    // The token is drawn only for links with a password, so on other links both it and the hash
    // stay empty.
    Result<std::string> token = RandomText(kTokenBytes);
    if (!token.ok()) return token.error();
    link.Token = std::move(*token);
  }
  link.Path = std::move(path);
  link.UserID = owner;
  return link;
}

}  // namespace quenlow::provision
