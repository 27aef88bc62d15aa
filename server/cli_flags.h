// The flag table of the command line: `quenlow serve` takes every flag, `quenlow config set`
// the ones that set stored settings. Each flag also reads the environment variable "QUENLOW_"
// and its name in capitals with "_" for "-" (QUENLOW_BASE_URL); a flag wins over its variable.
//
// Thread-safety: used from main only.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/serve_flags.h"

namespace quenlow::server {

// "QUENLOW_" and the flag's name in upper case with "_" for "-".
std::string envName(const std::string& flag);

// Flags that fill optionals: after parsing, Bind copies each value given by the flag or (with
// read_env) its variable into its optional, and leaves the others unset.
class FlagBinder {
 public:
  explicit FlagBinder(CLI::App* app, bool read_env = true) : app_(app), read_env_(read_env) {}

  template <typename T>
  void Add(const std::string& flag, std::optional<T>& dest, const std::string& help) {
    auto value = std::make_shared<T>();
    CLI::Option* o = app_->add_option("--" + flag, *value, help);
    if (read_env_) o->envname(envName(flag));
    binds_.push_back([o, value, &dest] {
      if (o->count() > 0) dest = *value;
    });
  }
  void AddFlag(const std::string& flag, std::optional<bool>& dest, const std::string& help);
  void Bind();

 private:
  CLI::App* app_;
  const bool read_env_;
  std::vector<std::function<void()>> binds_;
};

// The flags of the stored settings (root, address, port, ..., signup).
void addSettingsFlags(FlagBinder& b, ServeFlags& flags);

// The flags of one run that are never stored: database, admin password, trusted proxies,
// access log, the network limits.
void addRunFlags(FlagBinder& b, ServeFlags& flags);

}  // namespace quenlow::server
