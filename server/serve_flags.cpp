#include "server/serve_flags.h"

#include <filesystem>
#include <system_error>

#include "backend/auth/methods.h"

namespace quenlow::server {
namespace {

template <typename T>
void over(const std::optional<T>& given, T& field) {
  if (given) field = *given;
}

void orDefault(std::string& field, const char* fallback) {
  if (field.empty()) field = fallback;
}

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

  orDefault(srv.Root, kDefaultRoot);
  orDefault(srv.Address, kDefaultAddress);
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
  if (!srv.BaseURL.empty() && srv.BaseURL.front() != '/') {
    return Error::New("the base URL must begin with \"/\": " + srv.BaseURL);
  }
  if (srv.Port < 0 || srv.Port > 65535) {
    return Error::New("the port must lie between 0 and 65535: " + std::to_string(srv.Port));
  }
  if (srv.TLSCert.empty() != srv.TLSKey.empty()) {
    return Error::New("HTTPS needs both --tls-cert and --tls-key");
  }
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
  return {};
}

}  // namespace quenlow::server
