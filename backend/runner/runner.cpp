#include "backend/runner/runner.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backend/runner/commands.h"
#include "backend/runner/parser.h"
#include "platform/log/log.h"
#include "platform/proc/env.h"
#include "platform/proc/process.h"

namespace quenlow::runner {
namespace {

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

// Waits for a command nobody else waits for and logs its failure. Runs on a detached thread, so
// it owns everything it uses.
void waitInBackground(proc::Process process, std::string text) {
  const Error err = process.Wait();
  if (!err.ok()) log::Print("Nonblocking Command \"" + text + "\" failed: " + err.message());
}

}  // namespace

Error Runner::RunHook(const std::function<Error()>& action, std::string_view event,
                      std::string_view path, std::string_view destination,
                      const users::User& user) const {
  // The paths are for the commands alone (making them changes nothing): without hooks, the
  // action runs by itself.
  if (!Enabled) return action();
  const std::string file = user.FullPath(path);
  const std::string full_destination = user.FullPath(destination);
  if (Error err = runAll(fmt::format("before_{}", event), file, full_destination, user);
      !err.ok()) {
    return err;
  }
  if (Error err = action(); !err.ok()) return err;
  return runAll(fmt::format("after_{}", event), file, full_destination, user);
}

Error Runner::runAll(std::string_view key, const std::string& file, const std::string& destination,
                     const users::User& user) const {
  if (Settings == nullptr || !Settings->Commands.has_value()) return {};
  const auto it = Settings->Commands->find(std::string(key));
  if (it == Settings->Commands->end() || !it->second.has_value()) return {};
  for (const std::string& line : *it->second) {
    if (Error err = exec(line, key, file, destination, user); !err.ok()) return err;
  }
  return {};
}

Error Runner::exec(std::string_view raw, std::string_view trigger, const std::string& file,
                   const std::string& destination, const users::User& user) const {
  bool blocking = true;
  std::string_view line = raw;
  if (!line.empty() && line.back() == '&') {
    blocking = false;
    line = trimWhiteSpace(line.substr(0, line.size() - 1));
  }

  Result<std::vector<std::string>> parsed = ParseCommand(*Settings, line);
  if (!parsed.ok()) return parsed.error();
  std::vector<std::string> words = std::move(*parsed);

  const std::string hook_vars[][2] = {
      {"FILE", file},
      {"SCOPE", user.Scope},
      {"TRIGGER", std::string(trigger)},
      {"USERNAME", user.Username},
      {"DESTINATION", destination},
  };
  auto lookup = [&](std::string_view name) -> std::string {
    for (const auto& var : hook_vars) {
      if (name == var[0]) return var[1];
    }
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
  };
  // The program word is never expanded, and a shell gets its line as configured: it resolves
  // the references itself, from the same environment.
  const bool through_shell = Settings->Shell.has_value() && !Settings->Shell->empty();
  const size_t expand_end = through_shell ? words.size() - 1 : words.size();
  for (size_t i = 1; i < expand_end; ++i) words[i] = proc::Expand(words[i], lookup);

  proc::Command cmd;
  cmd.program = words[0];
  cmd.args.assign(words.begin() + 1, words.end());
  std::vector<std::string> env = proc::Environ();
  for (const auto& var : hook_vars) env.push_back(var[0] + "=" + var[1]);
  cmd.env = std::move(env);  // later entries win: the five override inherited ones

  std::string text = JoinWords(words);
  if (blocking) {
    log::Print("Blocking Command: \"" + text + "\"");
    Result<proc::Process> process = proc::Process::Start(cmd);
    if (!process.ok()) return process.error();
    return process->Wait();
  }

  log::Print("Nonblocking Command: \"" + text + "\"");
  Result<proc::Process> process = proc::Process::Start(cmd);
  if (!process.ok()) return process.error();
  try {
    std::thread(waitInBackground, std::move(*process), std::move(text)).detach();
  } catch (const std::system_error& e) {
    // The process was handed to the thread's arguments; losing them kills and reaps it.
    return Error::New(fmt::format("failed to wait for nonblocking command: {}", e.what()));
  }
  return {};
}

}  // namespace quenlow::runner
