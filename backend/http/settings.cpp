/*
 * Lets administrators read and change the global settings through one JSON form, settingsData. A
 * read fills it from this run's configuration and server section and from the stored settings. A
 * change decodes the body, checks both rule lists, lays the members over a copy of the stored
 * settings and saves that copy, so a refused body leaves the store as it was.
 */
#include "backend/http/settings.h"

#include <boost/json/value.hpp>
#include <string_view>
#include <utility>

#include "backend/http/auth.h"
#include "backend/http/body.h"
#include "backend/rules/rule.h"
#include "backend/settings/storage.h"

namespace quenlow::http {
namespace {

// Reads the body onto a fresh settingsData. Only an object will do: decoding null would leave
// every member empty and so wipe the settings with a body that says nothing.
Error readSettingsData(web::Request& r, settingsData& out) {
  Result<boost::json::value> v = parseJSONBody(r);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return Error::New("json: settings must be a JSON object");
  return json::DecodeValue(*v, out);
}

Reply settingsGet(web::ResponseWriter& w, web::Request& r, data& d) {
  settingsData out;
  out.Signup = d.settings.config().Auth.Signup;
  out.CreateUserDir = d.settings.server().CreateUserDir;
  out.UserHomeBasePath = d.settings.server().UserHomeBasePath;
  out.Defaults = d.settings.stored().UserDefaults;
  out.Rules = d.settings.stored().Rules;
  out.Frontend = d.settings.stored().Frontend;
  out.Shell = d.settings.stored().Shell;
  out.Commands = d.settings.stored().Commands;
  return renderJSON(w, r, out);
}

Reply settingsPut(web::ResponseWriter&, web::Request& r, data& d) {
  settingsData in;
  if (Error err = readSettingsData(r, in); !err.ok()) return {bodyStatus(err, 400), err};
  // A rule that cannot be applied would deny every path; it is refused instead of stored.
  if (Error err = rules::CheckUsable(in.Rules); !err.ok()) return {400, Wrapf("rules: %w", err)};
  // The rules for new users are a separate list and get their own check; the prefix tells in the
  // log which list was at fault.
  if (Error err = rules::CheckUsable(in.Defaults.Rules); !err.ok()) {
    return {400, Wrapf("defaults: rules: %w", err)};
  }

  // Starting from the stored settings keeps what the form does not carry, such as Auth.Key. The
  // checks above must stay ahead of the moves below, which empty the form.
  settings::Settings s = d.settings.stored();
  s.Server.CreateUserDir = in.CreateUserDir;
  s.Server.UserHomeBasePath = std::move(in.UserHomeBasePath);
  s.UserDefaults = std::move(in.Defaults);
  s.Rules = std::move(in.Rules);
  s.Frontend = std::move(in.Frontend);
  s.Shell = std::move(in.Shell);
  s.Commands = std::move(in.Commands);
  Error err = d.store->Settings->Save(s);
  return {errToStatus(err), err};
}

}  // namespace

const json::Table<settingsData>& settingsData::JsonTable() {
  using S = settingsData;
  // Built once, on the first call. The order of the entries is the order of the members in the
  // reply.
  static const json::Table<S> table(
      "settingsData",
      {
          json::Member("Signup", "signup", &S::Signup),
          json::Member("CreateUserDir", "createUserDir", &S::CreateUserDir),
          json::Member("UserHomeBasePath", "userHomeBasePath", &S::UserHomeBasePath),
          json::Member("Defaults", "defaults", &S::Defaults),
          json::Member("Rules", "rules", &S::Rules),
          json::Member("Frontend", "frontend", &S::Frontend),
          json::Member("Shell", "shell", &S::Shell),
          json::Member("Commands", "commands", &S::Commands),
      });
  return table;
}

const handleFunc settingsGetHandler = withAdmin(settingsGet);
const handleFunc settingsPutHandler = withAdmin(settingsPut);

}  // namespace quenlow::http
