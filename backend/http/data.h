// The request frame: the per-request context `data`, the handler signature `handleFunc` and
// `handle`, which runs a handler for each request.
//
//   HttpHandler h = handle(withUser(resourceGetHandler), "/api/resources", &store, &server);
//   router.Prefix("/api/resources", {{"GET", h}});  // server::Router; h sees paths below it
//
// Thread-safety: a `data` belongs to the one request it was built for. The handler returned by
// handle may be called from many threads at once: it only reads its store aggregate pointer and
// server section, and the stores guard themselves.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/http/request_settings.h"
#include "backend/http/utils.h"
#include "backend/rules/checker.h"
#include "backend/runner/runner.h"
#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "backend/users/user.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// The context of one request. As a rules::Checker it answers whether the acting user may reach
// a path.
struct data : rules::Checker {
  data(RequestSettings settings, storage::Storage* store)
      : settings(std::move(settings)), store(store) {}

  // Every setting the request reads: the stored settings read for this request, the server
  // section given to handle, this run's configuration (request_settings.h).
  RequestSettings settings;
  // The store aggregate given to handle. Not owned.
  storage::Storage* store = nullptr;
  // The acting user: null when the frame calls the handler, set by a guard or the share wrapper.
  // Read-only: requests of one user may share the record while it stays the same in the store.
  std::shared_ptr<const users::User> user;
  // A value a wrapper hands to the handler it wraps (a file description, a user id); empty when
  // the frame calls the handler.
  std::any raw;

  // Set by a wrapper whose acting user works on someone else's behalf (the share wrapper: the
  // link's owner); Check is then this alone.
  std::function<bool(std::string_view path)> checkAs;

  // The hook runner of this request: hooks run when the server section's EnableExec is set, with
  // the commands and shell of the stored settings. Made from settings on each call, so it can
  // never disagree with them.
  runner::Runner runner() const {
    return runner::Runner{settings.server().EnableExec, settings.storedShared()};
  }

  // The verdict of the last rule that matches path: the global rules of the stored settings in
  // order, then the acting user's own rules; allowed when none matches (rules::Apply: a rule that
  // cannot be applied denies). Without an acting user only the global rules count. checkAs,
  // when set, decides instead.
  bool Check(std::string_view path) override;
};

// The signature of every handler and guard. See Reply for what the frame does with the result.
using handleFunc = std::function<Reply(web::ResponseWriter&, web::Request&, data&)>;

// Called with the log line when the settings cannot be read. The default writes the line and
// ends the process with status 1; one that returns (a test's) ends the request without a reply.
using FatalExit = std::function<void(const std::string& line)>;

// The frame around fn mounted under prefix: strips the prefix (stripPrefix), sets
// "Cache-Control" "no-cache, no-store, must-revalidate", reads the settings afresh from the
// settings store, builds a fresh data, calls fn, logs "<path>: <status> <client> <error>" when
// the status is 400 or more or an error came back, and writes the plain-text status reply for
// a non-zero status. store and server (neither null) are shared by every request and must
// outlive the handler. When the settings cannot be read, fatal gets
// "ERROR: couldn't get settings: <error>\n" and the handler does not run.
HttpHandler handle(handleFunc fn, std::string prefix, storage::Storage* store,
                   const settings::Server* server, FatalExit fatal = nullptr);

}  // namespace quenlow::http
