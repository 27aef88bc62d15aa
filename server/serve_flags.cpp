/*
 * Settles one run's settings: layerSettings copies the given flags over the stored record, fills
 * what is still empty with defaults, then normalizes and checks the result. Except for the one on
 * the image processor flag, the checks judge the final value, wherever it came from. The record is
 * edited in place, so after an error it is partly changed and should not be used or saved.
 * dangerousSettings and describeSettings only read a record and expect it settled already.
 * applyNetworkLimits uses the same copy step for the HTTP server's options.
 */
#include "server/serve_flags.h"

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <system_error>

#include "backend/auth/methods.h"
#include "platform/duration/duration.h"

namespace quenlow::server {
namespace {

// A given false, 0 or "" counts as given and overwrites field; only an unset optional leaves it
// alone. T is deduced from both arguments, so a flag and its target must have exactly the same
// type.
template <typename T>
void over(const std::optional<T>& given, T& field) {
  if (given) field = *given;
}

// Empty means not set here, so a text flag given as "" also ends at the default.
void orDefault(std::string& field, const char* fallback) {
  if (field.empty()) field = fallback;
}

// Resolves against the working directory, then cleans the path as text without resolving links:
// from /srv, "./data/" gives "/srv/data/" and the loop drops the last slash. The size check keeps
// "/" itself from becoming empty.
Result<std::string> absoluteClean(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return Error::Os(ec.value(), "absolute", path);
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

Error layerSettings(const ServeFlags& f, const std::string& database, settings::Settings& s) {
  settings::Server& srv = s.Server;
  settings::Auth& auth = s.Auth;
  over(f.root, srv.Root);
  over(f.address, srv.Address);
  over(f.port, srv.Port);
  over(f.base_url, srv.BaseURL);
  over(f.socket, srv.Socket);
  over(f.tls_cert, srv.TLSCert);
  over(f.tls_key, srv.TLSKey);
  over(f.enable_exec, srv.EnableExec);
  over(f.type_detection_by_header, srv.TypeDetectionByHeader);
  over(f.indexing_interval, srv.IndexingInterval);
  over(f.auth_method, auth.Method);
  over(f.auth_header, auth.Header);
  over(f.auth_command, auth.Command);
  over(f.token_expiration, auth.TokenExpirationTime);
  over(f.signup, auth.Signup);
  over(f.thumbnails, srv.EnableThumbnails);
  over(f.resize_preview, srv.ResizePreview);
  over(f.image_processors, srv.NumImageProcessors);

  orDefault(srv.Root, kDefaultRoot);
  orDefault(srv.Address, kDefaultAddress);
  // A stored 0 means no port was chosen and becomes 8080, while a given 0 stays 0, with which TCP
  // lets the system pick a free port.
  if (srv.Port == 0 && !f.port) srv.Port = kDefaultPort;
  orDefault(auth.Method, kDefaultAuthMethod);
  orDefault(auth.TokenExpirationTime, kDefaultTokenExpiration);

  Result<std::string> root = absoluteClean(srv.Root);
  if (!root.ok()) return root.error();
  srv.Root = *root;
  Result<std::string> db = absoluteClean(database);
  if (!db.ok()) return db.error();
  srv.Database = *db;

  while (!srv.BaseURL.empty() && srv.BaseURL.back() == '/') srv.BaseURL.pop_back();
  // Trailing slashes are gone by now, so "/" has become empty and passes, while "app/" has become
  // "app" and is refused.
  if (!srv.BaseURL.empty() && srv.BaseURL.front() != '/') {
    return Error::New("the base URL must begin with \"/\": " + srv.BaseURL);
  }
  // The flag and the field are both int64_t, so 70000 or -1 arrives here unwrapped.
  if (srv.Port < 0 || srv.Port > 65535) {
    return Error::New("the port must lie between 0 and 65535: " + std::to_string(srv.Port));
  }
  // Reads the flag, not the merged field, and comes before the raise to 1 below, after which a
  // given 0 could no longer be told from a given 1.
  if (f.image_processors && *f.image_processors < 1) {
    return Error::New("the number of image processors (--image-processors) must be at least 1: " +
                      std::to_string(*f.image_processors));
  }
  // Databases made before previews existed store none.
  if (srv.NumImageProcessors < 1) srv.NumImageProcessors = 1;
  // True when exactly one of the two is set; both or neither pass.
  if (srv.TLSCert.empty() != srv.TLSKey.empty()) {
    return Error::New("HTTPS needs both --tls-cert and --tls-key");
  }
  // The Auther is made only to learn whether the name is known, and is dropped at once.
  if (Result<std::unique_ptr<auth::Auther>> a = auth::NewAuther(auth.Method); !a.ok()) {
    return Error::New("unknown login method \"" + auth.Method +
                      "\" (password, proxy, noauth or hook)");
  }
  if (auth.Method == auth::kMethodProxy && auth.Header.empty()) {
    return Error::New("the proxy login needs --auth-header");
  }
  if (auth.Method == auth::kMethodHook && auth.Command.empty()) {
    return Error::New("the hook login needs --auth-command");
  }
  // The parsed value serves the check alone; the settings keep the text.
  Result<std::chrono::nanoseconds> lifetime = duration::Parse(auth.TokenExpirationTime);
  if (!lifetime.ok() || lifetime->count() <= 0) {
    return Error::New("the token lifetime (--token-expiration) must be a positive duration such "
                      "as \"90m\" or \"2h\": \"" + auth.TokenExpirationTime + "\"");
  }
  return {};
}

// Lists the same 18 settings that layerSettings copies and anySettingGiven tests; a new stored
// setting needs its line in all three.
std::vector<std::pair<std::string, std::string>> describeSettings(const settings::Settings& s) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const settings::Server& srv = s.Server;
  return {
      {"root", srv.Root},
      {"address", srv.Address},
      {"port", std::to_string(srv.Port)},
      {"base-url", srv.BaseURL},
      {"socket", srv.Socket},
      {"tls-cert", srv.TLSCert},
      {"tls-key", srv.TLSKey},
      {"auth-method", s.Auth.Method},
      {"auth-header", s.Auth.Header},
      {"auth-command", s.Auth.Command},
      {"token-expiration", s.Auth.TokenExpirationTime},
      {"enable-exec", flag(srv.EnableExec)},
      {"type-detection-by-header", flag(srv.TypeDetectionByHeader)},
      {"indexing-interval", std::to_string(srv.IndexingInterval)},
      {"signup", flag(s.Auth.Signup)},
      {"thumbnails", flag(srv.EnableThumbnails)},
      {"resize-preview", flag(srv.ResizePreview)},
      {"image-processors", std::to_string(srv.NumImageProcessors)},
  };
}

// Looks at whether each optional is set, not at its value, so signup given as false counts. The
// database path and the process options are left out.
bool anySettingGiven(const ServeFlags& f) {
  return f.root || f.address || f.port || f.base_url || f.socket || f.tls_cert || f.tls_key ||
         f.auth_method || f.auth_header || f.auth_command || f.token_expiration ||
         f.enable_exec || f.type_detection_by_header || f.indexing_interval || f.signup ||
         f.thumbnails || f.resize_preview || f.image_processors;
}

namespace {

// No name is looked up: a host name other than "localhost" fails to parse and counts as not
// loopback, and so does an empty address.
bool isLoopback(const std::string& address) {
  if (address == "localhost") return true;
  boost::system::error_code ec;
  boost::asio::ip::address a = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a.is_loopback();
}

}  // namespace

std::vector<std::string> dangerousSettings(const settings::Settings& s) {
  std::vector<std::string> out;
  if (s.Auth.Method == auth::kMethodNoAuth) {
    out.push_back("WARNING: the login method is noauth: anyone who reaches the server is the "
                  "administrator");
  }
  if (s.Server.EnableExec) {
    out.push_back("WARNING: hook commands are enabled (--enable-exec): the configured commands "
                  "run programs on this machine as this user");
  }
  // Testing the certificate alone is enough, since layerSettings refuses a certificate without its
  // key.
  if (s.Server.Socket.empty() && s.Server.TLSCert.empty() && !isLoopback(s.Server.Address)) {
    out.push_back("WARNING: listening on " +
                  (s.Server.Address.empty() ? std::string("every address") : s.Server.Address) +
                  " without TLS: passwords and tokens cross the network in clear text (use "
                  "--tls-cert/--tls-key or a reverse proxy with HTTPS)");
  }
  return out;
}

void applyNetworkLimits(const ServeFlags& f, httpserver::Options& o) {
  over(f.max_connections, o.max_connections);
  over(f.max_connections_per_address, o.max_connections_per_address);
  over(f.min_transfer_rate, o.min_transfer_rate);
  over(f.max_body_size, o.max_body_size);
}

}  // namespace quenlow::server
