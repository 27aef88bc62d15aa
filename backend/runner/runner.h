// The hook runner: configured commands run before and after file events.
//
// The request layer makes a Runner for a request from the request's settings. RunHook wraps an
// event's action: the command lines under "before_<event>" of the settings' Commands table run
// first, then the action, then those under "after_<event>"; the first failure ends the event
// (a failing "before" command vetoes the action). Commands run only when Enabled is set.
//
// Each command line is cut by ParseCommand. A line ending in "&" runs without being waited for
// (the "&" is removed and the rest trimmed). Every word but the program has its $NAME and ${NAME}
// references expanded: FILE, SCOPE, TRIGGER, USERNAME and DESTINATION give the event's values,
// any other name the server's environment variable ("" when unset); under a shell prefix the
// line itself reaches the shell unexpanded. The command's environment is the server's with those
// five variables taking precedence; its standard streams and working directory are the server's.
// Each command is logged ("Blocking Command: \"...\"" or "Nonblocking Command: \"...\"").
//
// A non-blocking command is waited for by a detached thread that owns the process and a copy of
// the command text, and touches nothing else but the process-wide logger (which is never
// destroyed); its failure is only logged.
//
// Thread-safety: RunHook only reads the runner and its settings; a Runner may be used from
// several threads as long as nobody changes it meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/settings/settings.h"
#include "backend/users/user.h"
#include "platform/error/error.h"

namespace quenlow::runner {

struct Runner {
  // Hooks run only when set (the server's EnableExec).
  bool Enabled = false;
  // The request's settings: the command table and the shell prefix. Null counts as no commands.
  std::shared_ptr<const settings::Settings> Settings;

  // Runs the hooks of event around action for path and destination (destination may be empty),
  // acting as user. Both paths are made OS paths with user.FullPath for the commands (without
  // hooks enabled there is nothing to give them to, and nothing else changes). Returns the first error met: a "before" command's (the action is then not run), the
  // action's (no "after" command runs), or an "after" command's.
  Error RunHook(const std::function<Error()>& action, std::string_view event, std::string_view path,
                std::string_view destination, const users::User& user) const;

 private:
  // Runs the command lines of the table entry key in order; the first failure is returned.
  Error runAll(std::string_view key, const std::string& file, const std::string& destination,
               const users::User& user) const;
  // Runs one command line found under trigger.
  Error exec(std::string_view raw, std::string_view trigger, const std::string& file,
             const std::string& destination, const users::User& user) const;
};

}  // namespace quenlow::runner
