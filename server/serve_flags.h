// The settings of `quenlow serve` and how they are layered: a flag wins over its environment
// variable (QUENLOW_<FLAG>), the environment over the settings stored in the database, and the
// stored settings over the built-in defaults. Flags last for the run they are given on: only a
// new database keeps the flags of its first start, and `quenlow config set` changes the stored
// settings on purpose.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/settings/settings.h"
#include "platform/error/error.h"
#include "platform/httpserver/options.h"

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
  std::optional<bool> thumbnails;
  std::optional<bool> resize_preview;
  std::optional<int64_t> image_processors;

  // Options of the process, never stored in the settings.
  // The administrator's password on a new database.
  std::optional<std::string> admin_password;
  // The reverse proxies whose forwarding headers name the client (client_address.h).
  std::optional<std::string> trusted_proxies;
  // Where the access log goes: a file, "-" for standard error (the default) or "off".
  std::optional<std::string> access_log;
  // The network server's limits (see httpserver::Options).
  std::optional<uint64_t> max_connections;
  std::optional<uint64_t> max_connections_per_address;
  std::optional<uint64_t> min_transfer_rate;
  std::optional<uint64_t> max_body_size;
  // Where previews are kept (default: beside the database) and how many bytes they may take.
  std::optional<std::string> cache_dir;
  std::optional<std::string> cache_size;
  // WebDAV: Basic credentials over plain HTTP from any address; PROPFIND of a whole tree.
  std::optional<bool> dav_basic_over_http;
  std::optional<bool> dav_depth_infinity;
};

// Copies the network limits the flags gave into options; the others keep their defaults.
void applyNetworkLimits(const ServeFlags& flags, httpserver::Options& options);

// Lays flags over settings (the stored ones, or a fresh record on a new database) and fills what
// is still empty with the defaults (an empty address, a zero port, an empty root, login method
// or token lifetime; fewer than one image processor is one). The root becomes an absolute,
// clean path without trailing "/" and the base URL loses its trailing "/" (a base of "/" is
// none). database is the path in use and is recorded in Server.Database. Fails, naming the
// setting, for a port outside 0..65535, an unknown login method, a proxy login without header,
// a hook login without command, a base URL not beginning with "/", only one of the TLS
// certificate and key, a flag asking for fewer than one image processor, and a token lifetime
// that is no positive duration ("90m", "2h"): whether the value came from a flag or was stored.
Error layerSettings(const ServeFlags& flags, const std::string& database,
                    settings::Settings& settings);

// The settings a flag sets, each under its flag's name, as text, in the order of the flag
// table: what `quenlow config show` prints.
std::vector<std::pair<std::string, std::string>> describeSettings(const settings::Settings& s);

// Whether any flag that sets a stored setting was given.
bool anySettingGiven(const ServeFlags& flags);

// The warnings a start with these settings deserves, one line each without the line feed: the
// open login method (anyone is the administrator), hook commands enabled (they run programs
// on this machine), a TCP address other than loopback without TLS (passwords and tokens cross
// the network in clear text).
std::vector<std::string> dangerousSettings(const settings::Settings& s);

}  // namespace quenlow::server
