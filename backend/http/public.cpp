#include "backend/http/public.h"

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "backend/files/file.h"
#include "backend/files/file_cache.h"
#include "backend/http/file_options.h"
#include "backend/http/raw.h"
#include "backend/http/share_owner.h"
#include "backend/users/user.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/constant_time.h"
#include "platform/fs/path.h"
#include "platform/web/escape.h"

namespace quenlow::http {
namespace {

// The description withHashFile left for the handler; null when a caller wired a public handler
// without the wrapper.
const files::FileInfo* sharedFile(const data& d) { return std::any_cast<files::FileInfo>(&d.raw); }

const Error& errNoSharedFile() {
  static const Error err = Error::New("public handler called without a shared file");
  return err;
}

const Error& errNoFileTree() {
  static const Error err = Error::New("the public user has no file tree");
  return err;
}

// Whether the query value "token" is the link's (non-empty) token.
bool tokenAdmits(const web::Request& r, const share::Link& link) {
  return !link.Token.empty() && crypto::ConstantTimeEqual(r.Query().Get("token"), link.Token);
}

// authenticateShareRequest within the guessing budgets: a password that is checked and found
// wrong spends from the client's and the link's budget; one beyond either is refused with 429
// and "Retry-After" before bcrypt runs. Admissions that check no password (no password on the
// link, the right token, no password sent) spend nothing.
Reply admitVisitor(web::ResponseWriter& w, const web::Request& r, const share::Link& link,
                   ShareGuessLimits& limits) {
  if (link.PasswordHash.empty() || tokenAdmits(r, link) ||
      r.header.Get("X-SHARE-PASSWORD").empty()) {
    return authenticateShareRequest(r, link);
  }
  auto refuse = [&w](const ratelimit::Limiter::Attempt& attempt) -> Reply {
    w.Header().Set("Retry-After", std::to_string(attempt.retry_after()));
    return {429, {}};
  };
  const std::string client =
      limits.client_address ? limits.client_address(r) : peerHost(r.remote_addr);
  ratelimit::Limiter::Attempt by_client = limits.by_client.Begin(client);
  if (!by_client) return refuse(by_client);
  ratelimit::Limiter::Attempt by_link = limits.by_link.Begin(link.Hash);
  if (!by_link) return refuse(by_link);
  Reply reply = authenticateShareRequest(r, link);
  if (reply.status == 401) {
    by_client.Failed();
    by_link.Failed();
  }
  return reply;
}

// What the link's owners may see, as data's Check from now on.
Result<std::function<bool(std::string_view)>> ownersView(data& d, const share::Link& link) {
  Result<ShareOwners> owners = findShareOwners(*d.store->Users, link, d.user->ID);
  if (!owners.ok()) return owners.error();
  auto view = std::make_shared<const ShareOwners>(std::move(*owners));
  return std::function<bool(std::string_view)>(
      [view, settings = d.settings.storedShared(), root = d.settings.server().Root](
          std::string_view path) { return view->Allows(settings->Rules, root, path); });
}

}  // namespace

ShareGuessLimits::ShareGuessLimits()
    : ShareGuessLimits({.burst = 5, .per_minute = 10}, {.burst = 20, .per_minute = 30},
                       std::chrono::steady_clock::now) {}

ShareGuessLimits::ShareGuessLimits(ratelimit::Limiter::Options client,
                                   ratelimit::Limiter::Options link,
                                   ratelimit::Limiter::Clock clock)
    : by_client(client, clock), by_link(link, clock) {}

ShareGuessLimits& defaultShareGuessLimits() {
  static ShareGuessLimits limits;
  return limits;
}

std::pair<std::string, std::string> ifPathWithName(const web::Request& r) {
  const std::string_view path = r.url.path;
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(path), "/"};
  return {std::string(path.substr(0, slash)), absPath(path.substr(slash + 1))};
}

std::string resolveSharePath(std::string_view share_path, std::string_view sub_path) {
  std::string p = absPath(share_path);
  if (p == "/") p.clear();
  // Cleaning again costs little and keeps ".." out of the target whatever the caller passes.
  const std::string s = absPath(sub_path);
  if (s == "/") return p;
  // Both sides are clean, so a prefix test on whole elements is enough.
  if (s == p || (s.size() > p.size() && s.compare(0, p.size(), p) == 0 && s[p.size()] == '/')) {
    return s;
  }
  return p + s;
}

Reply authenticateShareRequest(const web::Request& r, const share::Link& link) {
  if (link.PasswordHash.empty()) return {0, {}};

  // An empty token would admit every request that carries none; such a link is reached by its
  // password only.
  if (tokenAdmits(r, link)) return {0, {}};

  Result<std::string> password = web::QueryUnescape(r.header.Get("X-SHARE-PASSWORD"));
  if (!password.ok()) return {400, password.error()};
  if (password->empty()) return {401, {}};

  Error err = crypto::BcryptCompare(link.PasswordHash, *password);
  if (err.ok()) return {0, {}};
  if (Is(err, crypto::ErrMismatchedHashAndPassword())) return {401, {}};
  return {500, err};
}

handleFunc withHashFile(handleFunc fn) {
  return withHashFile(std::move(fn), defaultShareGuessLimits());
}

handleFunc withHashFile(handleFunc fn, ShareGuessLimits& limits) {
  return [fn = std::move(fn), &limits](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    auto [hash, sub_path] = ifPathWithName(r);

    Result<share::Link> link = d.store->Share->GetByHash(hash);
    if (!link.ok()) return {errToStatus(link.error()), link.error()};

    Reply admitted = admitVisitor(w, r, *link, limits);
    if (admitted.status != 0 || !admitted.err.ok()) return admitted;

    // The same shared, read-only record withUser hands out; the public user's tree is rooted at
    // the whole file system (base scope "").
    Result<std::shared_ptr<const users::User>> user =
        d.store->Users->Shared("", users::ByName(std::string(kPublicUsername)));
    if (!user.ok()) return {errToStatus(user.error()), user.error()};
    d.user = std::move(*user);
    if (!d.user->Fs) return {500, errNoFileTree()};

    Result<std::function<bool(std::string_view)>> view = ownersView(d, *link);
    if (!view.ok()) return {500, view.error()};
    d.checkAs = std::move(*view);

    files::FileOptions opts =
        fileOptionsFor(d, d.settings.server().Root + resolveSharePath(link->Path, sub_path));
    opts.Token = link->Token;
    Result<files::FileInfo> file = files::FileInfoFaster(opts);
    if (!file.ok()) return {errToStatus(file.error()), file.error()};

    d.raw = std::move(*file);
    return fn(w, r, d);
  };
}

const handleFunc publicShareHandler =
    withHashFile([](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
      const files::FileInfo* file = sharedFile(d);
      if (file == nullptr) return {500, errNoSharedFile()};
      return renderJSON(w, r, *file);
    });

const handleFunc publicDlHandler =
    withHashFile([](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
      const files::FileInfo* file = sharedFile(d);
      if (file == nullptr) return {500, errNoSharedFile()};
      if (file->IsDir) return rawDirHandler(w, r, d, *file);
      return rawFileHandler(w, r, *file);
    });

}  // namespace quenlow::http
