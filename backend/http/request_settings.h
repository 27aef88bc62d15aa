// The settings as one request sees them: the one handle a handler reads settings through
// (`data::settings`).
//
// Three records stand behind it, each with one accessor:
// - stored(): the settings record read from the settings store afresh for this request: the
//   global rules, the hook commands and shell, the front end, the defaults of new accounts, the
//   token signing key, the login method as stored. A change saved through the settings store
//   applies from the next request on; the record itself is never changed (requests share it while
//   the stored settings stay the same; the settings handlers save a changed copy).
// - server(): the server section of this run, the one the routes were built with (root, base
//   URL, hooks enabled, type detection, previews, TLS). It stays the same while the server runs.
// - config(): the rest of this run's configuration, settings::Config: the stored settings as the
//   server started with its flags over them, fixed while the server runs. Handlers read its login
//   section (method, sign-up, token lifetime) and the defaults of the public user; its server
//   section is server() (the same values in a running server), never config().Server.
//
// Thread-safety: a value type; copies may be read from any thread. The server section and the
// configuration are only read while requests are served.
#pragma once

#include <memory>
#include <utility>

#include "backend/settings/config.h"
#include "backend/settings/settings.h"

namespace quenlow::http {

class RequestSettings {
 public:
  // stored and server must not be null; server and config must outlive every copy.
  RequestSettings(std::shared_ptr<const settings::Settings> stored, const settings::Server* server,
                  const settings::Settings* config = &settings::Config)
      : stored_(std::move(stored)), server_(server), config_(config) {}

  const settings::Settings& stored() const { return *stored_; }
  // The same record, for work that may outlive the request (a background refresh, a checker
  // kept by a wrapper).
  const std::shared_ptr<const settings::Settings>& storedShared() const { return stored_; }
  const settings::Server& server() const { return *server_; }
  const settings::Settings& config() const { return *config_; }

 private:
  std::shared_ptr<const settings::Settings> stored_;
  const settings::Server* server_;
  const settings::Settings* config_;
};

}  // namespace quenlow::http
