#include "backend/http/public.h"

#include <any>
#include <memory>
#include <string_view>
#include <utility>

#include "backend/files/file.h"
#include "backend/files/file_cache.h"
#include "backend/http/raw.h"
#include "backend/settings/config.h"
#include "backend/users/user.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/constant_time.h"
#include "platform/fs/path.h"
#include "platform/web/escape.h"

namespace quenlow::http {
namespace {

// text as a clean absolute path: "/" in front, "." and empty elements gone, ".." resolved
// without climbing above "/".
std::string absClean(std::string_view text) {
  std::string rooted = "/";
  rooted += text;
  return fs::Clean(rooted);
}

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

}  // namespace

std::pair<std::string, std::string> ifPathWithName(const web::Request& r) {
  const std::string_view path = r.url.path;
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(path), "/"};
  return {std::string(path.substr(0, slash)), absClean(path.substr(slash + 1))};
}

std::string resolveSharePath(std::string_view share_path, std::string_view sub_path) {
  std::string p = absClean(share_path);
  if (p == "/") p.clear();
  // Cleaning again costs little and keeps ".." out of the target whatever the caller passes.
  const std::string s = absClean(sub_path);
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
  if (!link.Token.empty() && crypto::ConstantTimeEqual(r.Query().Get("token"), link.Token)) {
    return {0, {}};
  }

  Result<std::string> password = web::QueryUnescape(r.header.Get("X-SHARE-PASSWORD"));
  if (!password.ok()) return {400, password.error()};
  if (password->empty()) return {401, {}};

  Error err = crypto::BcryptCompare(link.PasswordHash, *password);
  if (!err) return {0, {}};
  if (Is(err, crypto::ErrMismatchedHashAndPassword())) return {401, {}};
  return {500, err};
}

handleFunc withHashFile(handleFunc fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    auto [hash, sub_path] = ifPathWithName(r);

    Result<share::Link> link = d.store->Share->GetByHash(hash);
    if (!link.ok()) return {errToStatus(link.error()), link.error()};

    Reply admitted = authenticateShareRequest(r, *link);
    if (admitted.status != 0 || admitted.err) return admitted;

    Result<users::User> user = d.store->Users->Get("", users::ByName(std::string(kPublicUsername)));
    if (!user.ok()) return {errToStatus(user.error()), user.error()};
    d.user = std::make_shared<users::User>(std::move(*user));
    if (!d.user->Fs) return {500, errNoFileTree()};

    files::FileOptions opts;
    opts.Fs = d.user->Fs;
    opts.Path = settings::Config.Server.Root + resolveSharePath(link->Path, sub_path);
    opts.Modify = d.user->Perm.Modify;
    opts.Expand = false;
    opts.ReadHeader = d.server->TypeDetectionByHeader;
    opts.Token = link->Token;
    opts.Checker = &d;
    opts.Content = false;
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
