#include "server/serve.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "backend/files/indexer.h"
#include "backend/files/indexing.h"
#include "backend/settings/config.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/httpserver/server.h"
#include "platform/log/log.h"
#include "server/login_limiter.h"
#include "server/provision.h"
#include "server/routes.h"

namespace quenlow::server {
namespace {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it, so that
// only sigwait sees them.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

std::string listenURL(const settings::Server& srv, const httpserver::Server& server) {
  if (!srv.Socket.empty()) return "unix:" + server.Addr() + srv.BaseURL;
  const char* scheme = srv.TLSCert.empty() ? "http" : "https";
  return std::string(scheme) + "://" + server.Addr() + srv.BaseURL + "/";
}

}  // namespace

int runServe(const ServeFlags& flags, std::ostream& err) {
  const sigset_t stop_signals = blockStopSignals();
  const std::string database = flags.database.value_or(kDefaultDatabase);

  Result<std::unique_ptr<recordstore::Store>> opened = recordstore::Store::Open(database);
  if (!opened.ok()) {
    err << "quenlow: cannot open the database " << database << ": " << opened.error().message()
        << "\n";
    return 1;
  }
  std::shared_ptr<recordstore::Store> db = std::move(*opened);
  Result<storage::Storage> built = database::NewStorage(db);
  if (!built.ok()) {
    err << "quenlow: cannot use the database " << database << ": " << built.error().message()
        << "\n";
    return 1;
  }
  storage::Storage store = std::move(*built);

  settings::Settings s;
  Result<bool> fresh = loadSettings(store, s);
  if (!fresh.ok()) {
    err << "quenlow: cannot read the settings: " << fresh.error().message() << "\n";
    return 1;
  }
  if (Error e = layerSettings(flags, database, s)) {
    err << "quenlow: " << e.message() << "\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(s.Server.Root, ec);
  if (ec || !std::filesystem::is_directory(s.Server.Root)) {
    err << "quenlow: cannot make the root directory " << s.Server.Root << ": "
        << (ec ? ec.message() : "not a directory") << "\n";
    return 1;
  }
  if (Error e = store.Settings->Save(s)) {
    err << "quenlow: cannot save the settings: " << e.message() << "\n";
    return 1;
  }
  settings::Server server_section = s.Server;
  if (Error e = store.Settings->SaveServer(server_section)) {
    err << "quenlow: cannot save the server settings: " << e.message() << "\n";
    return 1;
  }
  if (Error e = saveLoginMethod(store, s)) {
    err << "quenlow: cannot save the login method: " << e.message() << "\n";
    return 1;
  }
  Result<std::string> drawn = ensureAdmin(store, s, flags.admin_password);
  if (!drawn.ok()) {
    err << "quenlow: " << drawn.error().message() << "\n";
    return 1;
  }

  // Filled once, before the first request; the handlers only read it from here on.
  settings::Config = s;

  LoginLimiter limiter;
  Router router = buildRouter(&store, &server_section, &limiter);
  httpserver::Options options;
  options.address = server_section.Address;
  options.port = uint16_t(server_section.Port);
  options.socket_path = server_section.Socket;
  options.tls_cert_file = server_section.TLSCert;
  options.tls_key_file = server_section.TLSKey;
  Result<std::unique_ptr<httpserver::Server>> started = httpserver::Server::Start(
      options, [&router](web::ResponseWriter& w, web::Request& r) { router(w, r); });
  if (!started.ok()) {
    err << "quenlow: cannot listen: " << started.error().message() << "\n";
    return 1;
  }
  std::unique_ptr<httpserver::Server> http = std::move(*started);

  err << "quenlow: listening on " << listenURL(server_section, *http) << "\n";
  if (!drawn->empty()) {
    err << "quenlow: created the administrator \"" << s.Auth.AdminUsername
        << "\" with the password " << *drawn << " (shown only this once)\n";
  }
  err.flush();

  files::Indexer indexer(files::Indexes().rootIndex());
  std::thread once;
  if (server_section.IndexingInterval > 0) {
    if (Error e = indexer.Start(std::chrono::seconds(server_section.IndexingInterval))) {
      log::Printf("indexer: %v", e);
    }
  } else {
    once = std::thread([&indexer] {
      if (Result<files::IndexPass> pass = indexer.RunOnce(); !pass.ok()) {
        log::Printf("indexer: %v", pass.error());
      }
    });
  }

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  err << "quenlow: stopping\n";
  err.flush();
  if (Error e = http->Stop(std::chrono::seconds(10))) log::Printf("stop: %v", e);
  indexer.Stop();
  if (once.joinable()) once.join();
  if (Error e = db->Close()) {
    err << "quenlow: closing the database: " << e.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quenlow::server
