// The route table of the API: every handler mounted through the request frame under its prefix.
//
// Thread-safety: built once before serving; the router is then only read.
#pragma once

#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "server/client_address.h"
#include "server/login_limiter.h"
#include "server/router.h"

namespace quenlow::server {

// The routes under server->BaseURL. store, server, limiter and proxies are shared by every
// request and must outlive the router.
Router buildRouter(storage::Storage* store, const settings::Server* server, LoginLimiter* limiter,
                   const TrustedProxies* proxies);

// GET /health: 200 with the body "ok", without touching the database.
void healthHandler(web::ResponseWriter& w, web::Request& r);

}  // namespace quenlow::server
