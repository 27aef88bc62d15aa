/*
 * Declares the server's command line options and carries their values into ServeFlags.
 * Registration, parsing and copying are separate steps: the two add functions register options
 * through a FlagBinder, the CLI11 app parses, and Bind then copies what was given. An optional
 * that stays empty means the user said nothing, which keeps an explicit 0 or false distinct from
 * no value.
 */
#include "server/cli_flags.h"

#include <cctype>

namespace quenlow::server {

std::string envName(const std::string& flag) {
  std::string out = "QUENLOW_";
  // The cast matters because toupper is undefined for negative values other than EOF. "tls-key"
  // becomes QUENLOW_TLS_KEY.
  for (char c : flag) out += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void FlagBinder::AddFlag(const std::string& flag, std::optional<bool>& dest,
                         const std::string& help) {
  // CLI11 keeps a reference to this bool and writes to it while parsing. The closure below shares
  // its ownership, so the binder must live until parsing is over.
  auto value = std::make_shared<bool>(false);
  CLI::Option* o = app_->add_flag("--" + flag, *value, help);
  if (read_env_) o->envname(envName(flag));
  // dest is captured by reference, so the ServeFlags it belongs to must still exist when Bind
  // runs.
  binds_.push_back([o, value, &dest] {
    // The count tells "given" from "absent", which the bool alone cannot: "--signup=false" counts
    // once and stores false, while no flag at all leaves dest empty.
    if (o->count() > 0) dest = *value;
  });
}

// Call it after parsing; before that every count is 0 and nothing is copied.
void FlagBinder::Bind() {
  for (auto& b : binds_) b();
}

void addSettingsFlags(FlagBinder& b, ServeFlags& flags) {
  // The defaults named in the help texts here and below are only text. Nothing in these functions
  // applies them, so a changed default has to be changed in the help as well.
  b.Add("root", flags.root, "the directory served (default ./data, made when missing)");
  b.Add("address", flags.address, "the address to listen on (default 127.0.0.1)");
  b.Add("port", flags.port, "the TCP port (default 8080; 0 picks a free one)");
  b.Add("base-url", flags.base_url, "the URL prefix of every route");
  b.Add("socket", flags.socket, "listen on this Unix socket instead of TCP");
  b.Add("tls-cert", flags.tls_cert, "PEM certificate chain: serve HTTPS");
  b.Add("tls-key", flags.tls_key, "PEM private key of the certificate");
  b.Add("auth-method", flags.auth_method, "password, proxy, noauth or hook (default password)");
  b.Add("auth-header", flags.auth_header, "the user name header of the proxy login");
  b.Add("auth-command", flags.auth_command, "the command of the hook login");
  b.Add("token-expiration", flags.token_expiration, "session token lifetime (default 2h)");
  b.AddFlag("enable-exec", flags.enable_exec, "run the configured hook commands");
  b.AddFlag("type-detection-by-header", flags.type_detection_by_header,
            "detect file types from their content");
  b.Add("indexing-interval", flags.indexing_interval,
        "seconds between indexing passes (0: index once at start)");
  b.AddFlag("signup", flags.signup, "let visitors sign up");
  b.AddFlag("thumbnails", flags.thumbnails, "serve image thumbnails (=false: icons only)");
  b.AddFlag("resize-preview", flags.resize_preview,
            "shrink big image previews (=false: the original file)");
  b.Add("image-processors", flags.image_processors, "images resized at once (default 1)");
}

// Kept apart from addSettingsFlags so that a command which only edits stored settings can leave
// these out. Both may fill the same binder, provided no flag name occurs twice, which CLI11
// rejects.
void addRunFlags(FlagBinder& b, ServeFlags& flags) {
  b.AddFlag("dav-basic-over-http", flags.dav_basic_over_http,
            "WebDAV: accept Basic passwords over plain HTTP from any address (they cross readable)");
  b.AddFlag("dav-depth-infinity", flags.dav_depth_infinity,
            "WebDAV: let PROPFIND walk a whole tree (Depth: infinity)");
  b.Add("database", flags.database, "the database file (default ./quenlow.db)");
  b.Add("admin-password", flags.admin_password,
        "the administrator's password on a new database (default: random, printed once)");
  b.Add("trusted-proxies", flags.trusted_proxies,
        "addresses and CIDR ranges of reverse proxies whose X-Forwarded-For names the client");
  b.Add("access-log", flags.access_log,
        "the access log: a file, - for standard error (default), or off");
  b.Add("max-connections", flags.max_connections,
        "connections open at once (default 0: three quarters of the open-file limit)");
  b.Add("max-connections-per-address", flags.max_connections_per_address,
        "connections open at once from one IP address (default 1024; 0: no limit)");
  b.Add("min-transfer-rate", flags.min_transfer_rate,
        "bytes per second a client must keep up sending a body or taking a reply (default 1024)");
  b.Add("max-body-size", flags.max_body_size, "the largest request body in bytes (default 0: any)");
  b.Add("cache-dir", flags.cache_dir,
        "where image previews are kept (default: the database's name + .previews)");
  b.Add("cache-size", flags.cache_size,
        "the most the previews may take, in bytes or with K, M, G (default 512M)");
}

}  // namespace quenlow::server
