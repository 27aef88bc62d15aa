#include "server/serve.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/files/index_keeper.h"
#include "backend/files/indexing.h"
#include "backend/http/public.h"
#include "backend/settings/config.h"
#include "backend/storage/database/open.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/httpserver/server.h"
#include "platform/log/log.h"
#include "server/access_log.h"
#include "server/allocator_setup.h"
#include "server/client_address.h"
#include "server/login_limiter.h"
#include "server/preview_setup.h"
#include "server/provision.h"
#include "server/routes.h"
#include "server/upload_state.h"

namespace quenlow::server {
namespace {

// Blocks SIGINT, SIGTERM (stop) and SIGHUP (reopen the access log) in the calling thread and in
// every thread started after it, so that only sigwait sees them.
sigset_t blockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

std::string listenURL(const settings::Server& srv, const httpserver::Server& server) {
  if (!srv.Socket.empty()) return "unix:" + server.Addr() + srv.BaseURL;
  const char* scheme = srv.TLSCert.empty() ? "http" : "https";
  return std::string(scheme) + "://" + server.Addr() + srv.BaseURL + "/";
}

// What a start made on disk, so that a start that fails half-way can take it back and leave
// the machine as it found it.
class Made {
 public:
  Made() = default;
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

  // Makes dir with its missing parents and remembers which were missing.
  Error Directories(const std::string& dir) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(dir, ec);
    dirs_.insert(dirs_.end(), missing.begin(), missing.end());
    if (ec) return Error::Os(ec.value(), "mkdir", dir);
    if (!std::filesystem::is_directory(dir, ec)) return Error::New(dir + ": not a directory");
    return {};
  }
  void File(const std::string& path) { files_.push_back(path); }

  // Removes what was made, newest first; directories only while they are empty.
  void Undo() {
    std::error_code ec;
    for (const std::string& f : files_) std::filesystem::remove(f, ec);
    for (const std::filesystem::path& d : dirs_) std::filesystem::remove(d, ec);
    files_.clear();
    dirs_.clear();
  }

 private:
  std::vector<std::string> files_;
  std::vector<std::filesystem::path> dirs_;  // innermost first
};

// The database, its stores and the settings read from it.
struct Opened {
  std::shared_ptr<recordstore::Store> db;
  std::optional<storage::Storage> store;
};

Result<Opened> openDatabase(const std::string& path, bool create) {
  Result<std::shared_ptr<recordstore::Store>> db = database::OpenFile(path, {.create = create});
  if (!db.ok()) return Wrapf("cannot open the database %w", db.error());
  Result<storage::Storage> built = database::NewStorage(*db);
  if (!built.ok()) return Wrapf("cannot use the database: %w", built.error());
  Opened o;
  o.db = std::move(*db);
  o.store.emplace(std::move(*built));
  return o;
}

// Answers every request with 503 until the routes are ready, then hands them to the routes.
// The server binds before the database is touched, so a start that cannot listen changes
// nothing; requests arriving in that moment are told to come back.
class Gate {
 public:
  void Open(const httpserver::Handler* routes) { routes_.store(routes, std::memory_order_release); }
  void operator()(web::ResponseWriter& w, web::Request& r) const {
    const httpserver::Handler* routes = routes_.load(std::memory_order_acquire);
    if (routes != nullptr) return (*routes)(w, r);
    w.Header().Set("Retry-After", "1");
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(503);
    (void)w.Write("503 Service Unavailable\n");  // a failed write means the client left
  }

 private:
  std::atomic<const httpserver::Handler*> routes_{nullptr};
};

int fail(std::ostream& err, const std::string& message, int status = 1) {
  err << "quenlow: " << message << "\n";
  return status;
}

}  // namespace

int runServe(const ServeFlags& flags, std::ostream& err) {
  setUpAllocator();
  const sigset_t signals = blockSignals();
  const std::string database = flags.database.value_or(kDefaultDatabase);

  // First everything that can be checked without changing anything.
  Result<TrustedProxies> proxies = TrustedProxies::Parse(flags.trusted_proxies.value_or(""));
  if (!proxies.ok()) return fail(err, "--trusted-proxies: " + proxies.error().message(), 2);

  std::error_code exists_ec;
  const bool file_exists = std::filesystem::exists(database, exists_ec);
  Opened opened;
  settings::Settings effective;
  bool fresh = true;
  if (file_exists) {
    Result<Opened> o = openDatabase(database, false);
    if (!o.ok()) return fail(err, o.error().message());
    opened = std::move(*o);
    Error e = loadSettings(*opened.store, effective);
    if (!e.ok() && !Is(e, errors::ErrNotExist)) {
      return fail(err, "cannot read the settings: " + e.message());
    }
    fresh = !e.ok();
  }
  if (fresh) {
    Result<settings::Settings> s = freshSettings();
    if (!s.ok()) return fail(err, s.error().message());
    effective = std::move(*s);
  }
  if (Error e = layerSettings(flags, database, effective); !e.ok())
    return fail(err, e.message(), 2);
  for (const std::string& warning : dangerousSettings(effective)) fail(err, warning);

  // Then listen: a port in use or TLS files that do not load end the start here.
  settings::Server server_section = effective.Server;
  httpserver::Options options;
  options.address = server_section.Address;
  options.port = uint16_t(server_section.Port);
  options.socket_path = server_section.Socket;
  options.tls_cert_file = server_section.TLSCert;
  options.tls_key_file = server_section.TLSKey;
  applyNetworkLimits(flags, options);
  // Declared before the routes that use it, so it outlives them.
  img::ImageProcessors image_processors(int(server_section.NumImageProcessors));
  Gate gate;
  std::optional<Router> router;
  std::unique_ptr<AccessLog> access_log;
  httpserver::Handler routes;
  Result<std::unique_ptr<httpserver::Server>> started = httpserver::Server::Start(
      options, [&gate](web::ResponseWriter& w, web::Request& r) { gate(w, r); });
  if (!started.ok()) return fail(err, "cannot listen: " + started.error().message());
  std::unique_ptr<httpserver::Server> http = std::move(*started);

  // Only now the root, the database and the administrator; a failure takes them back.
  Made made;
  auto abandon = [&](const std::string& message) {
    if (Error e = http->Stop(std::chrono::seconds(1)); !e.ok()) log::Printf("stop: %v", e);
    if (opened.db != nullptr) {
      if (Error e = opened.db->Close(); !e.ok()) log::Printf("closing the database: %v", e);
    }
    made.Undo();
    return fail(err, message);
  };
  if (Error e = made.Directories(effective.Server.Root); !e.ok()) {
    return abandon("cannot make the root directory: " + e.message());
  }
  const std::string access_target = flags.access_log.value_or("-");
  if (access_target != "off") {
    std::error_code ec;
    const bool log_existed = access_target == "-" || std::filesystem::exists(access_target, ec);
    Result<std::unique_ptr<AccessLog>> opened_log = AccessLog::Open(access_target);
    if (!opened_log.ok()) {
      return abandon("cannot open the access log: " + opened_log.error().message());
    }
    if (!log_existed) made.File(access_target);
    access_log = std::move(*opened_log);
  }
  std::string drawn;
  if (fresh) {
    if (!file_exists) {
      Result<Opened> o = openDatabase(database, true);
      if (!o.ok()) return abandon(o.error().message());
      made.File(database);
      opened = std::move(*o);
    }
    if (Error e = saveSettings(*opened.store, effective); !e.ok()) return abandon(e.message());
    Result<std::string> admin = ensureAdmin(*opened.store, effective, flags.admin_password);
    if (!admin.ok()) return abandon(admin.error().message());
    drawn = *admin;
  }
  storage::Storage& store = *opened.store;

  // The configuration of this run: the settings as the store reads them, with this run's flags
  // over them.
  Error reread = loadSettings(store, effective);
  if (reread.ok()) reread = layerSettings(flags, database, effective);
  if (!reread.ok()) return abandon("cannot read the settings: " + reread.message());
  if (Error e = prepareUploadState(database, effective.Server.Root); !e.ok()) {
    return abandon("cannot prepare the upload state: " + e.message());
  }
  // Filled once, before the first request; the handlers only read it from here on.
  settings::Config = effective;
  // The routes' server section is this run's too (a new database's store fills defaults in).
  server_section = effective.Server;

  LoginLimiter limiter;
  auto tus = std::make_shared<http::TusStore>(tusDir(database));
  tus->Sweep();
  // Share-password guesses count against the same client address as logins.
  http::defaultShareGuessLimits().client_address = [p = *proxies](const web::Request& r) {
    return ClientAddress(r, p);
  };
  Result<std::shared_ptr<img::PreviewService>> previews =
      makePreviewService(flags, database, effective.Server.Root, image_processors);
  if (!previews.ok()) return abandon(previews.error().message());
  dav::Options dav_options;
  dav_options.auth.limiter = &limiter;
  dav_options.auth.client_address = [&proxies](const web::Request& r) {
    return ClientAddress(r, *proxies);
  };
  dav_options.auth.basic_over_http = flags.dav_basic_over_http.value_or(false);
  dav_options.depth_infinity = flags.dav_depth_infinity.value_or(false);
  dav_options.state_dir = database + ".dav";
  router.emplace(buildRouter(&store, &server_section, &limiter, &*proxies, tus,
                             std::move(*previews), dav_options));
  routes = [&router](web::ResponseWriter& w, web::Request& r) { (*router)(w, r); };
  if (access_log) routes = WithAccessLog(std::move(routes), access_log.get(), &*proxies, &store);
  gate.Open(&routes);

  err << "quenlow: listening on " << listenURL(server_section, *http) << "\n";
  if (!drawn.empty()) {
    err << "quenlow: created the administrator \"" << effective.Auth.AdminUsername
        << "\" with the password " << drawn << " (shown only this once)\n";
  }
  err.flush();
  // Under systemd (Type=notify) the service counts as started from here; elsewhere a no-op.
  sd_notify(0, "READY=1");

  files::IndexKeeper index_keeper(files::Indexes().rootIndex(),
                                  std::chrono::seconds(server_section.IndexingInterval));

  for (int signal_number = 0; sigwait(&signals, &signal_number) == 0 && signal_number == SIGHUP;) {
    if (access_log) {
      if (Error e = access_log->Reopen(); !e.ok()) log::Printf("access log: %v", e);
    }
  }
  sd_notify(0, "STOPPING=1");
  err << "quenlow: stopping\n";
  err.flush();
  if (Error e = http->Stop(std::chrono::seconds(10)); !e.ok()) log::Printf("stop: %v", e);
  if (Error e = opened.db->Close(); !e.ok())
    return fail(err, "closing the database: " + e.message());
  return 0;
}

}  // namespace quenlow::server
