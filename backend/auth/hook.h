// Hook login: an external program chosen by the administrator decides about each login and may
// provision the user.
//
// JSON form: {"command":"..."}; the members a login fills during its call are not serialised.
//
// The hook program. Command is cut at every space (no quoting; two spaces give an empty
// argument); the first word is the program, searched on PATH when it has no "/", and is taken as
// written; in the other words $NAME and ${NAME} are expanded, USERNAME and PASSWORD to the typed
// values and any other name to the server's environment variable ("" when unset). No shell is
// involved, so typed values can only ever be whole arguments or parts of one. The program gets
// the server's environment with USERNAME and PASSWORD set to the typed values, empty standard
// input, and Timeout to end; its standard output is read as name=value lines, of which only the
// names in validHookFields count. "hook.action" says what happens:
//   "auth"   the user is let in; on his first login he is created from the user defaults with a
//            home directory, and an existing user is rebuilt (GetUser) and stored when the hook
//            gave user fields or his stored password differs from the typed one; the rebuild
//            keeps his stored rules, DarkMode, DisableSettings and DateFormat;
//   "pass"   the user must exist and the typed password match his stored hash;
//   "block"  the login is refused.
// Refusals are the Refusal error; a hook that cannot start, exits with a non-zero status or runs
// past Timeout fails the login with the process error; any other action fails with
// "invalid hook action: ACTION". The typed password never appears in an error or a log line.
//
// Thread-safety: Auth fills the record's members for the current call, so one record serves one
// login at a time; a login endpoint that serves logins in parallel reads a fresh record per login.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/auth/auth.h"
#include "platform/json/json.h"

namespace quenlow::auth {

// The body of a hook login; keys not given read as empty texts, other keys are ignored.
struct hookCred {
  std::string Password;
  std::string Username;

  static const json::Table<hookCred>& JsonTable();
};

// The names a hook's output may set; every other line is ignored.
inline constexpr std::array<std::string_view, 17> validHookFields = {
    "hook.action",        "user.scope",       "user.locale",       "user.viewMode",
    "user.singleClick",   "user.sorting.by",  "user.sorting.asc",  "user.commands",
    "user.hideDotfiles",  "user.perm.admin",  "user.perm.execute", "user.perm.create",
    "user.perm.rename",   "user.perm.modify", "user.perm.delete",  "user.perm.share",
    "user.perm.download",
};

// The recognised values of a hook's output.
struct hookFields {
  std::unordered_map<std::string, std::string> Values;

  // Whether name is one of validHookFields (exact, case-sensitive).
  bool IsValid(std::string_view name) const;

  // The value when name is present (even when empty), else def.
  std::string GetString(std::string_view name, std::string_view def) const;
  // When name is present, true exactly for the value "true"; else def.
  bool GetBoolean(std::string_view name, bool def) const;
  // When name is present with a value that is not blank, the value cut at every single blank;
  // else def.
  std::vector<std::string> GetArray(std::string_view name, std::vector<std::string> def) const;
};

class HookAuth final : public TableAuther<HookAuth> {
 public:
  // How long a hook may run before it is killed and the login fails.
  static constexpr std::chrono::seconds kTimeout{30};

  // Set at each call of Auth; meaningless between calls. Not serialised.
  users::Store* Users = nullptr;
  const settings::Settings* Settings = nullptr;  // gives the user defaults and home directories
  const settings::Server* Server = nullptr;      // gives the server root (the users' base scope)
  hookCred Cred;                                 // the credentials of the current call
  hookFields Fields;                             // the recognised values of the last output
  // Not serialised; kTimeout unless a caller (a test) shortens it.
  std::chrono::milliseconds Timeout = kTimeout;

  // The hook command line.
  std::string Command;

  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  // The login of Auth for credentials that came another way than a JSON body (the Basic
  // credentials of a WebDAV client): runs the hook for cred and acts on its answer.
  Result<users::User> Login(hookCred cred, users::Store& users, const settings::Settings& config);
  bool LoginPage() const override { return true; }
  std::string_view Method() const override;

  // Runs the hook for Cred, waits for its end, stores its recognised output in Fields and
  // returns the value of "hook.action" ("" when absent). A run that fails gives the process
  // error and leaves Fields as it was.
  Result<std::string> RunCommand();

  // Replaces Fields with the recognised values of a hook's output: lines end at "\n" or "\r\n";
  // each line with "=" is cut at the first one and both halves trimmed of white space; a later
  // line for a name replaces an earlier one.
  void GetValues(std::string_view output);

  // Finds, updates or creates the user named in Cred (needs Users, Settings and Server).
  Result<users::User> SaveUser();

  // A new record from base: ID, Username, Password, Scope, Locale, ViewMode, SingleClick,
  // Sorting, Commands and HideDotfiles copied; Admin copied and every other permission set when
  // set in base or when base is an admin; LockPassword set; Rules an empty list (not absent);
  // everything else empty, no file tree.
  users::User GetUser(const users::User& base) const;

  static const json::Table<HookAuth>& JsonTable();
};

}  // namespace quenlow::auth
