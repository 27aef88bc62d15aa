// Settings handlers: administrators read and change the part of the global settings that the
// administration screens show (sign-up, home directories, the defaults for new users, the global
// rules, the branding, the shell prefix and the hook command table).
//
//   handle(settingsGetHandler, "/api/settings", &store, &server)
//   handle(settingsPutHandler, "/api/settings", &store, &server)
//
// The reading handler reports sign-up (of this run's configuration) and the two home-directory
// values (of this run's server section), which neither handler changes: a change to them is
// stored and applies to the requests that read the stored settings, not to what the reading
// handler shows.
//
// Thread-safety: the handlers keep no state and only read this run's settings; each request
// changes only its own copy of the settings, and the store guards the saving.
#pragma once

#include <string>

#include "backend/http/data.h"
#include "backend/rules/rule.h"
#include "backend/settings/settings.h"
#include "platform/json/json.h"

namespace quenlow::http {

// The settings as the administration screens exchange them.
struct settingsData {
  bool Signup = false;
  bool CreateUserDir = false;
  std::string UserHomeBasePath;
  settings::UserDefaults Defaults;
  json::List<rules::Rule> Rules;
  settings::Frontend Frontend;
  json::List<std::string> Shell;
  json::Map<json::List<std::string>> Commands;

  static const json::Table<settingsData>& JsonTable();
};

// Administrators: settingsData as JSON, with Signup, CreateUserDir and UserHomeBasePath of this
// run (RequestSettings::config and server) and the rest from the request's stored settings.
extern const handleFunc settingsGetHandler;

// Administrators: replaces every member of the request's settings that settingsData carries
// (Signup excepted) with the body's, a member absent from the body by an empty one, and saves
// the settings, which fills the store's defaults. A body that is not a JSON object is (400, the
// reading error) and stores nothing; a store failure is errToStatus of its error (500
// errors::ErrEmptyKey without a signing key); 200 on success.
extern const handleFunc settingsPutHandler;

}  // namespace quenlow::http
