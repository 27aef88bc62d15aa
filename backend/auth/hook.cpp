#include "backend/auth/hook.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "backend/auth/login.h"
#include "backend/auth/methods.h"
#include "backend/errors/errors.h"
#include "backend/settings/dir.h"
#include "backend/users/password.h"
#include "backend/users/reserved.h"
#include "platform/log/log.h"
#include "platform/proc/env.h"
#include "platform/proc/process.h"
#include "platform/text/trim.h"

namespace quenlow::auth {
namespace {

// Every piece between separators, empty ones included.
std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

const json::Table<hookCred>& hookCred::JsonTable() {
  static const json::Table<hookCred> table(
      "hookCred", {
                      json::Member("Password", "password", &hookCred::Password),
                      json::Member("Username", "username", &hookCred::Username),
                  });
  return table;
}

bool hookFields::IsValid(std::string_view name) const {
  return std::find(validHookFields.begin(), validHookFields.end(), name) != validHookFields.end();
}

std::string hookFields::GetString(std::string_view name, std::string_view def) const {
  auto it = Values.find(std::string(name));
  return it == Values.end() ? std::string(def) : it->second;
}

bool hookFields::GetBoolean(std::string_view name, bool def) const {
  auto it = Values.find(std::string(name));
  return it == Values.end() ? def : it->second == "true";
}

std::vector<std::string> hookFields::GetArray(std::string_view name,
                                              std::vector<std::string> def) const {
  auto it = Values.find(std::string(name));
  if (it == Values.end() || text::TrimSpace(it->second).empty()) return def;
  return splitAll(it->second, ' ');
}

const json::Table<HookAuth>& HookAuth::JsonTable() {
  static const json::Table<HookAuth> table(
      "HookAuth", {json::Member("Command", "command", &HookAuth::Command)});
  return table;
}

Result<users::User> HookAuth::Auth(const web::Request& request, users::Store& users,
                                   const settings::Settings& config) {
  // Why a body could not be read is not passed on: the decoder's message may quote the body.
  Result<std::string> body = readLoginBody(request);
  if (!body.ok()) return unreadableBody(body.error());
  hookCred cred;
  if (!json::Decode(std::string_view(*body), cred).ok()) return Refusal();
  return Login(std::move(cred), users, config);
}

Result<users::User> HookAuth::Login(hookCred cred, users::Store& users,
                                    const settings::Settings& config) {
  Users = &users;
  Settings = &config;
  Server = &config.Server;
  Cred = std::move(cred);

  Result<std::string> action = RunCommand();
  if (!action.ok()) return action.error();

  if (*action == "auth") return SaveUser();
  if (*action == "pass") {
    Result<users::User> user = Users->Get(Server->Root, users::ByName(Cred.Username));
    // An unknown name costs the check a wrong password costs, as in the password login.
    const std::string& hash = user.ok() ? user->Password : users::DummyHash();
    if (!users::CheckPwd(Cred.Password, hash) || !user.ok()) return Refusal();
    return user;
  }
  if (*action == "block") return Refusal();
  return Error::New("invalid hook action: " + *action);
}

Result<std::string> HookAuth::RunCommand() {
  const std::vector<std::string> words = splitAll(Command, ' ');
  proc::Command cmd;
  cmd.program = words.front();
  const auto lookup = [this](std::string_view name) -> std::string {
    if (name == "USERNAME") return Cred.Username;
    if (name == "PASSWORD") return Cred.Password;
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
  for (size_t i = 1; i < words.size(); ++i) cmd.args.push_back(proc::Expand(words[i], lookup));

  std::vector<std::string> env = proc::Environ();
  env.push_back("USERNAME=" + Cred.Username);
  env.push_back("PASSWORD=" + Cred.Password);
  cmd.env = std::move(env);
  cmd.stdin_mode = proc::Stdio::kNull;
  cmd.stdout_mode = proc::Stdio::kCapture;
  // Kept with the process rather than shown: it is the hook's own business.
  cmd.stderr_mode = proc::Stdio::kCapture;
  cmd.timeout = Timeout;

  // Process errors name the program as written, which is never expanded, so they cannot carry
  // the typed password.
  Result<proc::Process> process = proc::Process::Start(cmd);
  if (!process.ok()) return process.error();
  if (Error err = process->Wait(); !err.ok()) return err;

  GetValues(process->stdout_data());
  return Fields.GetString("hook.action", "");
}

void HookAuth::GetValues(std::string_view output) {
  std::string text;
  text.reserve(output.size());
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }

  hookFields fields;
  for (const std::string& line : splitAll(text, '\n')) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view line_view(line);
    const std::string_view name = text::TrimSpace(line_view.substr(0, eq));
    if (!fields.IsValid(name)) continue;
    fields.Values[std::string(name)] = std::string(text::TrimSpace(line_view.substr(eq + 1)));
  }
  Fields = std::move(fields);
}

Result<users::User> HookAuth::SaveUser() {
  Result<users::User> found = Users->Get(Server->Root, users::ByName(Cred.Username));
  if (!found.ok() && found.error() != errors::ErrNotExist) return found.error();

  if (found.ok()) {
    users::User user = std::move(*found);
    if (Fields.Values.size() > 1 || !users::CheckPwd(Cred.Password, user.Password)) {
      // The rebuilt record carries the stored hash, and a whole-record update stores it as
      // carried, so the stored password stays as it was.
      users::User rebuilt = GetUser(user);
      // What the rebuild does not carry stays as stored: the administrator's rules for him (deny
      // rules among them) must not vanish on a routine login, nor his own preferences.
      rebuilt.Rules = std::move(user.Rules);
      rebuilt.DarkMode = user.DarkMode;
      rebuilt.DisableSettings = user.DisableSettings;
      rebuilt.DateFormat = user.DateFormat;
      user = std::move(rebuilt);
      if (Error err = user.Clean(Server->Root); !err.ok()) return err;
      if (Error err = Users->Update(user, {}); !err.ok()) return err;
    }
    return user;
  }

  const settings::UserDefaults& defaults = Settings->UserDefaults;
  users::User base;
  base.Username = Cred.Username;
  base.Password = Cred.Password;  // in clear: the users store hashes it when saving
  base.Scope = defaults.Scope;
  base.Locale = defaults.Locale;
  base.ViewMode = defaults.ViewMode;
  base.SingleClick = defaults.SingleClick;
  base.Sorting = defaults.Sorting;
  base.Perm = defaults.Perm;
  base.Commands = defaults.Commands;
  base.HideDotfiles = defaults.HideDotfiles;
  users::User user = GetUser(base);

  // The name is the visitor's: he may not take the share visitors' account, nor a home made
  // from his name that reaches another user's files.
  if (Error err = users::CheckNewUsername(user.Username); !err.ok()) return err;
  Result<std::vector<users::User>> existing = Users->Gets("");
  if (!existing.ok()) return existing.error();
  Result<std::string> home =
      settings::MakeUserDir(*Settings, *existing, user.Username, user.Scope, Server->Root);
  // A failed MakeUserDir returns no directory, so the brackets stay empty; the reason is kept as
  // the cause.
  if (!home.ok()) return Error::Wrap("user: failed to mkdir user home dir: []", home.error());
  user.Scope = *home;
  log::Printf("user: %s, home dir: [%s].", user.Username, user.Scope);

  // Given his tree here, under the server root, the store keeps it rather than rooting one at
  // his bare scope.
  if (Error err = user.Clean(Server->Root); !err.ok()) return err;
  if (Error err = Users->Save(user); !err.ok()) return err;
  return user;
}

users::User HookAuth::GetUser(const users::User& base) const {
  users::User user;
  user.ID = base.ID;
  user.Username = base.Username;
  user.Password = base.Password;
  user.Scope = base.Scope;
  user.Locale = base.Locale;
  user.ViewMode = base.ViewMode;
  user.SingleClick = base.SingleClick;
  user.Sorting = base.Sorting;
  user.Commands = base.Commands;
  user.HideDotfiles = base.HideDotfiles;

  const users::Permissions& p = base.Perm;
  user.Perm.Admin = p.Admin;
  user.Perm.Execute = p.Execute || p.Admin;
  user.Perm.Create = p.Create || p.Admin;
  user.Perm.Rename = p.Rename || p.Admin;
  user.Perm.Modify = p.Modify || p.Admin;
  user.Perm.Delete = p.Delete || p.Admin;
  user.Perm.Share = p.Share || p.Admin;
  user.Perm.Download = p.Download || p.Admin;

  user.LockPassword = true;
  user.Rules = std::vector<rules::Rule>{};  // an empty list, stored as [] rather than null
  return user;
}

std::string_view HookAuth::Method() const { return kMethodHook; }

}  // namespace quenlow::auth
