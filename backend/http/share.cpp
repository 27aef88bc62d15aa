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
#include "backend/storage/provision/provision.h"
#include "backend/users/user.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/random.h"
#include "platform/fs/path.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace quenlow::http {
namespace {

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

  Result<share::Link> link =
      provision::NewLink(body, provision::LinkPath(d.user->Scope, r.url.path), 0);
  if (!link.ok()) return {500, link.error()};
  Result<users::User> owner =
      provision::PublicUser(*d.store->Users, settings::Config.UserDefaults);
  if (!owner.ok()) return {500, owner.error()};
  link->UserID = owner->ID;
  if (Error err = d.store->Share->Save(*link)) return {500, err};
  return renderJSON(w, r, *link);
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
