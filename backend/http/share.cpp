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
#include "backend/http/share_owner.h"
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

// Whether the user may manage link (list it, delete it): an administrator every link, anyone else
// a link inside his own scope, cleaned as public access cleans the path before resolving it.
bool mayManage(const users::User& user, const share::Link& link) {
  return user.Perm.Admin || pathWithin(link.Path, user.Scope);
}

// The links of links that the user may manage, in their order.
Result<std::vector<share::Link>> manageable(const users::User& user,
                                            Result<std::vector<share::Link>> links) {
  if (!links.ok()) return links;
  std::erase_if(*links, [&user](const share::Link& l) { return !mayManage(user, l); });
  return links;
}

Reply listLinks(web::ResponseWriter& w, web::Request& r, Result<std::vector<share::Link>> links) {
  if (!links.ok()) {
    if (links.error() == errors::ErrNotExist) return renderJSON(w, r, std::vector<share::Link>{});
    return {500, links.error()};
  }
  return renderJSON(w, r, *links);
}

// Links carry the public user's id, not their creator's, so the lists select by the right to
// manage a link instead.
Reply shareList(web::ResponseWriter& w, web::Request& r, data& d) {
  Result<std::vector<share::Link>> links = manageable(*d.user, d.store->Share->All());
  if (links.ok()) {
    std::sort(links->begin(), links->end(), [](const share::Link& a, const share::Link& b) {
      return std::pair(a.UserID, a.Expire) < std::pair(b.UserID, b.Expire);
    });
  }
  return listLinks(w, r, std::move(links));
}

Reply shareGets(web::ResponseWriter& w, web::Request& r, data& d) {
  const std::string path = provision::LinkPath(d.user->Scope, r.url.path);
  Result<std::vector<share::Link>> links = manageable(*d.user, d.store->Share->All());
  if (links.ok()) {
    std::erase_if(*links, [&path](const share::Link& l) { return l.Path != path; });
  }
  return listLinks(w, r, std::move(links));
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
    if (!mayManage(*d.user, *link)) return {403, {}};
  }
  Error err = d.store->Share->Delete(hash);
  return {errToStatus(err), err};
}

Reply sharePost(web::ResponseWriter& w, web::Request& r, data& d) {
  share::CreateBody body;
  if (Error err = decodeJSONBody(r, body); !err.ok()) {
    return {bodyStatus(err, 400), Wrapf("failed to decode body: %w", err)};
  }

  // A link shows its visitors what its creator sees; what he may not see he may not share.
  if (!d.Check(fs::Clean("/" + r.url.path))) return {403, {}};

  Result<share::Link> link =
      provision::NewLink(body, provision::LinkPath(d.user->Scope, r.url.path), 0);
  if (!link.ok()) return {500, link.error()};
  Result<users::User> owner =
      provision::PublicUser(*d.store->Users, d.settings.config().UserDefaults);
  if (!owner.ok()) return {500, owner.error()};
  link->UserID = owner->ID;
  if (Error err = d.store->Share->Save(*link); !err.ok()) return {500, err};
  return renderJSON(w, r, *link);
}

}  // namespace

handleFunc withPermShare(handleFunc fn) {
  return withUser([fn = std::move(fn)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    if (!d.user->Perm.Share) return {403, {}};
    return fn(w, r, d);
  });
}

SharePasswordHash getSharePasswordHash(const share::CreateBody& body) {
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
