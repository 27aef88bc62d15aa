// The settings of `quenlow serve` and how they are layered: a flag wins over its environment
// variable (QUENLOW_<FLAG>), the environment over the settings stored in the database, and the
// stored settings over the built-in defaults.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/settings/settings.h"
#include "platform/error/error.h"

namespace quenlow::server {

// The defaults a new database starts with.
inline constexpr char kDefaultRoot[] = "./data";
inline constexpr char kDefaultDatabase[] = "./quenlow.db";
inline constexpr char kDefaultAddress[] = "127.0.0.1";
inline constexpr int64_t kDefaultPort = 8080;
inline constexpr char kDefaultAuthMethod[] = "password";
inline constexpr char kDefaultTokenExpiration[] = "2h";

// What the command line and the environment said; unset members were given by neither.
struct ServeFlags {
  std::optional<std::string> root;
  std::optional<std::string> database;
  std::optional<std::string> address;
  std::optional<int64_t> port;
  std::optional<std::string> base_url;
  std::optional<std::string> socket;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::optional<std::string> auth_method;
  std::optional<std::string> auth_header;
  std::optional<std::string> auth_command;
  std::optional<std::string> token_expiration;
  std::optional<bool> enable_exec;
  std::optional<bool> type_detection_by_header;
  std::optional<uint32_t> indexing_interval;
  std::optional<bool> signup;
  // Only used on a new database, for the administrator; never stored in the settings.
  std::optional<std::string> admin_password;
};

// Lays flags over settings (the stored ones, or a fresh record on a new database) and fills what
// is still empty with the defaults (an empty address, a zero port, an empty root, login method
// or token lifetime). The root becomes an absolute, clean path without trailing "/" and the base
// URL loses its trailing "/" (a base of "/" is none). database is the path in use and is
// recorded in Server.Database. Fails for a port outside 0..65535, an unknown login method, a
// proxy login without header, a hook login without command, a base URL not beginning with "/",
// and only one of the TLS certificate and key.
Error layerSettings(const ServeFlags& flags, const std::string& database,
                    settings::Settings& settings);

}  // namespace quenlow::server
