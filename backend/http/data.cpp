#include "backend/http/data.h"

#include <utility>
#include <vector>

#include "backend/settings/dir.h"
#include "platform/log/log.h"

namespace quenlow::http {
bool data::Check(std::string_view path) {
  if (checkAs) return checkAs(path);
  bool allowed = true;
  if (settings) rules::Apply(settings->Rules, path, allowed);
  if (user) rules::Apply(user->Rules, path, allowed);
  return allowed;
}

Result<std::string> data::MakeUserDir(std::string_view username, std::string_view user_scope,
                                      std::string_view server_root) const {
  if (!settings) return Error::New("no settings for home dir creation");
  Result<std::vector<users::User>> existing = store->Users->Gets("");
  if (!existing.ok()) return existing.error();
  return settings::MakeUserDir(*settings, *existing, username, user_scope, server_root);
}

HttpHandler handle(handleFunc fn, std::string prefix, storage::Storage* store,
                   const settings::Server* server, FatalExit fatal) {
  if (!fatal) fatal = [](const std::string& line) { log::FatalLine(line); };
  HttpHandler frame = [fn = std::move(fn), store, server, fatal = std::move(fatal)](
                          web::ResponseWriter& w, web::Request& r) {
    w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");

    Result<std::shared_ptr<const settings::Settings>> loaded = store->Settings->Shared();
    if (!loaded.ok()) {
      fatal(log::Sprintf("ERROR: couldn't get settings: %v\n", loaded.error()));
      return;
    }

    data d;
    d.settings = std::move(*loaded);
    d.Enabled = server->EnableExec;
    d.Settings = d.settings;
    d.server = server;
    d.store = store;

    const Reply reply = fn(w, r, d);
    if (reply.status >= 400 || reply.err) {
      log::Printf("%s: %v %s %v", r.url.path, reply.status, clientAddress(r), reply.err);
    }
    // A failed write means the client has gone; there is no one left to tell.
    if (reply.status != 0) (void)writeStatusReply(w, reply.status);
  };
  return stripPrefix(std::move(prefix), std::move(frame));
}

}  // namespace quenlow::http
