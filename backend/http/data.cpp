/*
 * Wraps a handler so that each request runs against newly read settings and its own data, whose
 * path checks use those same settings.
 */
#include "backend/http/data.h"

#include <utility>

#include "platform/log/log.h"

namespace quenlow::http {
bool data::Check(std::string_view path) {
  if (checkAs) return checkAs(path);
  // Both passes share this verdict, so a matching user rule overrides the global one: global deny,
  // then user allow, gives true.
  bool allowed = true;
  rules::Apply(settings.stored().Rules, path, allowed);
  if (user) rules::Apply(user->Rules, path, allowed);
  return allowed;
}

HttpHandler handle(handleFunc fn, std::string prefix, storage::Storage* store,
                   const settings::Server* server, FatalExit fatal) {
  // An empty std::function throws when called, so the default is filled in before frame takes it.
  if (!fatal) fatal = [](const std::string& line) { log::FatalLine(line); };
  HttpHandler frame = [fn = std::move(fn), store, server, fatal = std::move(fatal)](
                          web::ResponseWriter& w, web::Request& r) {
    w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");

    Result<std::shared_ptr<const settings::Settings>> loaded = store->Settings->Shared();
    if (!loaded.ok()) {
      fatal(log::Sprintf("ERROR: couldn't get settings: %v\n", loaded.error()));
      return;
    }

    data d(RequestSettings(std::move(*loaded), server), store);

    const Reply reply = fn(w, r, d);
    // Logging and replying are decided separately: status 0 with an error is logged but gets no
    // status reply, 404 gets both.
    if (reply.status >= 400 || !reply.err.ok()) {
      log::Printf("%s: %v %s %v", r.url.path, reply.status, clientAddress(r), reply.err);
    }
    // A failed write means the client has gone; there is no one left to tell.
    if (reply.status != 0) (void)writeStatusReply(w, reply.status);
  };
  return stripPrefix(std::move(prefix), std::move(frame));
}

}  // namespace quenlow::http
