// Serving the browser application: the embedded build of web/ answers "/" and every path the
// API does not own ("/files/...", "/login", "/share/HASH").
//
// - A built file is served from the embedded table in the best encoding the client accepts
//   (brotli, gzip, or as built), with "Vary: Accept-Encoding". Hashed files under /assets/ are
//   cached for a year as immutable; a missing one is 404, never the page.
// - Any other path gets index.html with "no-cache", its head filled per request: the base URL
//   (as <base href>), the branding and the login method as a JSON data block (never script), and
//   the branding's custom style sheet when the settings name a branding folder.
// - /branding/NAME serves the file NAME directly inside the branding folder (custom.css, the
//   logo): one path element, no hidden names.
// Every reply carries a strict Content-Security-Policy (scripts and styles only from the server;
// the reCAPTCHA host beside them when the login uses it), "X-Frame-Options: DENY",
// "Referrer-Policy: same-origin" and "X-Content-Type-Options: nosniff".
//
// Thread-safety: the handler only reads its arguments and the stores, which guard themselves.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "backend/http/utils.h"
#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "web/embed/web_assets.h"

namespace quenlow::server {

// The handler for GET and HEAD of every application path. store, server and assets must outlive
// it.
http::HttpHandler webAppHandler(storage::Storage* store, const settings::Server* server,
                                std::span<const webassets::Asset> assets);

// The encoding to answer with for an "Accept-Encoding" value: "br", "gzip" or "" (as built).
// A coding with "q=0" is refused; "*" accepts both.
std::string preferredEncoding(std::string_view accept_encoding);

}  // namespace quenlow::server
