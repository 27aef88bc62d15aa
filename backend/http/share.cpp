#include "backend/http/share.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/auth.h"
#include "backend/http/body.h"
#include "backend/http/public.h"
#include "backend/settings/config.h"
#include "backend/share/storage.h"
#include "backend/users/user.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/random.h"
#include "platform/fs/path.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace quenlow::http {
namespace {

constexpr size_t kHashBytes = 6;
constexpr size_t kTokenBytes = 24;

// An expiry further away than this many seconds has no 64-bit nanosecond duration.
constexpr int64_t kMaxExpirySeconds = std::numeric_limits<int64_t>::max() / 1000000000;

// n random bytes in URL-safe Base64 without padding.
Result<std::string> randomText(size_t n) {
  Result<std::string> bytes = crypto::RandomBytes(n);
  if (!bytes.ok()) return bytes.error();
  return crypto::Base64Encode(*bytes, crypto::Base64Encoding::kRawUrl);
}

// path made absolute and clean, with the root written as the empty text: the form of a link's
// Path, so that joining two such paths needs no further cleaning.
std::string absClean(std::string_view path) {
  std::string cleaned = fs::Clean(std::string("/").append(path));
  if (cleaned == "/") cleaned.clear();
  return cleaned;
}

// Whether a link on path lies inside the tree of a user with this scope. The link path is
// cleaned as public access cleans it before resolving it.
bool insideScope(std::string_view path, std::string_view scope) {
  const std::string root = absClean(scope);
  const std::string target = absClean(path);
  if (target == root) return true;
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
         target[root.size()] == '/';
}

// An optional "+" or "-" followed by decimal digits, nothing else.
Result<int64_t> parseAmount(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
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

// The Unix time of now plus amount units; errors for an amount that is not an integer or spans
// more than a 64-bit nanosecond count can hold.
Result<int64_t> expiryTime(const share::CreateBody& body) {
  Result<int64_t> amount = parseAmount(body.Expires);
  if (!amount.ok()) return amount.error();
  const int64_t unit = unitSeconds(body.Unit);
  const int64_t limit = kMaxExpirySeconds / unit;
  if (*amount > limit || *amount < -limit) {
    return Error::New(
        fmt::format("invalid expires {:?} {:?}: duration out of range", body.Expires, body.Unit));
  }
  return share::UnixNow() + *amount * unit;
}

// A fresh public user record: the configured defaults, then a fixed identity that can only add
// and download files, and a random password nobody is told.
Result<users::User> newPublicUser() {
  users::User user;
  settings::Config.UserDefaults.Apply(user);
  user.Username = std::string(kPublicUsername);
  Result<std::string> password = randomText(kTokenBytes);
  if (!password.ok()) return password.error();
  user.Password = std::move(*password);
  user.Scope = "./";
  user.ViewMode = "normal";
  user.LockPassword = true;
  user.Perm = users::Permissions{};
  user.Perm.Create = true;
  user.Perm.Download = true;
  return user;
}

// Guards the make-if-missing step of the public user, so that creations racing while he is
// missing make him once. Process-wide because any number of handlers may share one users store.
std::mutex& publicUserMutex() {
  static std::mutex mu;
  return mu;
}

// The stored public user, made when missing. When he cannot be saved the unsaved record (ID 0)
// is used, after the log line; a name taken meanwhile (another process) is read back instead.
Result<users::User> publicUser(users::Store& users) {
  const users::Identifier name = users::ByName(std::string(kPublicUsername));
  Result<users::User> stored = users.Get("", name);
  if (stored.ok()) return stored;

  std::lock_guard<std::mutex> lock(publicUserMutex());
  stored = users.Get("", name);
  if (stored.ok()) return stored;
  Result<users::User> fresh = newPublicUser();
  if (!fresh.ok()) return fresh.error();
  Error err = users.Save(*fresh);
  if (!err) return fresh;
  if (Is(err, errors::ErrExist)) {
    stored = users.Get("", name);
    if (stored.ok()) return stored;
  }
  log::Print("error handling share user profile");
  fresh->ID = 0;
  return fresh;
}

Reply listLinks(web::ResponseWriter& w, web::Request& r, Result<std::vector<share::Link>> links) {
  if (!links.ok()) {
    if (links.error() == errors::ErrNotExist) return renderJSON(w, r, std::vector<share::Link>{});
    return {500, links.error()};
  }
  return renderJSON(w, r, *links);
}

Reply shareList(web::ResponseWriter& w, web::Request& r, data& d) {
  Result<std::vector<share::Link>> links =
      d.user->Perm.Admin ? d.store->Share->All() : d.store->Share->FindByUserID(d.user->ID);
  if (links.ok()) {
    std::sort(links->begin(), links->end(), [](const share::Link& a, const share::Link& b) {
      return std::pair(a.UserID, a.Expire) < std::pair(b.UserID, b.Expire);
    });
  }
  return listLinks(w, r, std::move(links));
}

Reply shareGets(web::ResponseWriter& w, web::Request& r, data& d) {
  return listLinks(w, r, d.store->Share->Gets(r.url.path, d.user->ID));
}

Reply shareDelete(web::ResponseWriter&, web::Request& r, data& d) {
  std::string_view hash = r.url.path;
  if (!hash.empty() && hash.back() == '/') hash.remove_suffix(1);
  if (!hash.empty() && hash.front() == '/') hash.remove_prefix(1);
  if (hash.empty()) return {400, {}};

  // Naming a hash must not be enough to take down someone else's link.
  if (!d.user->Perm.Admin) {
    Result<share::Link> link = d.store->Share->GetByHash(hash);
    if (!link.ok()) {
      if (link.error() == errors::ErrNotExist) return {200, {}};
      return {errToStatus(link.error()), link.error()};
    }
    if (!insideScope(link->Path, d.user->Scope)) return {403, {}};
  }
  Error err = d.store->Share->Delete(hash);
  return {errToStatus(err), err};
}

Reply sharePost(web::ResponseWriter& w, web::Request& r, data& d) {
  share::CreateBody body;
  if (Error err = decodeJSONBody(r, body)) {
    return {bodyStatus(err, 400), Wrapf("failed to decode body: %w", err)};
  }

  Result<std::string> hash = randomText(kHashBytes);
  if (!hash.ok()) return {500, hash.error()};

  int64_t expire = 0;
  if (!body.Expires.empty()) {
    Result<int64_t> at = expiryTime(body);
    if (!at.ok()) return {500, at.error()};
    expire = *at;
  }

  sharePasswordHash password = getSharePasswordHash(body);
  if (password.err || password.status >= 400) return {password.status, password.err};

  std::string token;
  if (!password.hash.empty()) {
    Result<std::string> drawn = randomText(kTokenBytes);
    if (!drawn.ok()) return {500, drawn.error()};
    token = std::move(*drawn);
  }

  Result<users::User> owner = publicUser(*d.store->Users);
  if (!owner.ok()) return {500, owner.error()};

  share::Link link;
  link.Hash = std::move(*hash);
  link.Path = absClean(absClean(d.user->Scope) + absClean(r.url.path));
  link.UserID = owner->ID;
  link.Expire = expire;
  link.PasswordHash = std::move(password.hash);
  link.Token = std::move(token);
  if (Error err = d.store->Share->Save(link)) return {500, err};
  return renderJSON(w, r, link);
}

}  // namespace

handleFunc withPermShare(handleFunc fn) {
  return withUser([fn = std::move(fn)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    if (!d.user->Perm.Share) return {403, {}};
    return fn(w, r, d);
  });
}

sharePasswordHash getSharePasswordHash(const share::CreateBody& body) {
  if (body.Password.empty()) return {};
  Result<std::string> hash = crypto::BcryptHash(body.Password, crypto::kBcryptDefaultCost);
  if (!hash.ok()) return {{}, 500, Wrapf("failed to hash password: %w", hash.error())};
  return {std::move(*hash), 0, {}};
}

const handleFunc shareListHandler = withPermShare(shareList);
const handleFunc shareGetsHandler = withPermShare(shareGets);
const handleFunc shareDeleteHandler = withPermShare(shareDelete);
const handleFunc sharePostHandler = withPermShare(sharePost);

}  // namespace quenlow::http
