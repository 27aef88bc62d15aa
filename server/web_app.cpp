/*
 * Serves the browser application: built-in assets, files from the branding folder, and the index
 * page for every other path. webAppHandler picks among the three by path. The index page is put
 * together on each request, with the base address and the current settings written into its head,
 * so a changed setting shows on the next load. preferredEncoding chooses which stored form of an
 * asset is sent. The page and asset bytes are held as views, so they must outlive the returned
 * handler.
 */
#include "server/web_app.h"

#include <boost/json/object.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/auth/json.h"
#include "backend/http/data.h"
#include "platform/json/json.h"
#include "platform/mime/mime.h"
#include "platform/text/ascii_case.h"
#include "platform/text/trim.h"

namespace quenlow::server {
namespace {

// Where indexHandler puts the base tag, the configuration and the stylesheet link. A page without
// this marker is sent unchanged, and so without its configuration.
constexpr std::string_view kHeadMarker = "<!--app-head-->";
// 4 MiB, or 4,194,304 bytes; a file of exactly this size is still served.
constexpr std::uintmax_t kMaxBrandingFile = 4 << 20;

// Whether a quality value refuses its coding ("0", "0.", "0.000").
bool isZeroQuality(std::string_view q) {
  // An empty value refuses nothing, and "0.5" stops at the 5 and returns false.
  if (q.empty() || q[0] != '0') return false;
  for (char c : q.substr(1)) {
    if (c != '.' && c != '0') return false;
  }
  return true;
}

// Meant for text and double-quoted attributes; a single quote is left as it is, so the result must
// not be put in a single-quoted attribute.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The reCAPTCHA section of the password login, when it is configured with a site key.
std::shared_ptr<auth::ReCaptcha> recaptchaOf(http::data& d) {
  // An empty stored method counts as the password login, as it does in configJSON.
  const std::string& login = d.settings.stored().Auth.Method;
  if (login != "password" && !login.empty()) return nullptr;
  std::unique_ptr<auth::Auther> method;
  // A method that cannot be read shows no challenge: method stays empty.
  (void)d.store->Auth->Get("password", method);
  // A null method gives a null result here, so a failed read and a different login type end in the
  // same return.
  auto* password = dynamic_cast<auth::JSONAuth*>(method.get());
  if (password == nullptr || password->ReCaptcha == nullptr) return nullptr;
  if (password->ReCaptcha->Key.empty() || password->ReCaptcha->Host.empty()) return nullptr;
  // The shared pointer keeps the section alive after method is destroyed on return.
  return password->ReCaptcha;
}

// The reCAPTCHA widget's script loads its parts from the static host of the service.
constexpr std::string_view kRecaptchaStaticHost = "https://www.gstatic.com";

// Without a host, scripts and frames may come only from the server's own origin. No inline script
// is allowed; the configuration in the page still works because a block of type application/json
// is data and is not run. The host goes into the header unchanged, so it must be a valid CSP
// source.
std::string contentSecurityPolicy(const std::string& recaptcha_host) {
  std::string scripts = "'self'", frames = "'self'";
  if (!recaptcha_host.empty()) {
    scripts += " " + recaptcha_host + " " + std::string(kRecaptchaStaticHost);
    frames += " " + recaptcha_host;
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
         "font-src 'self'; connect-src 'self'; frame-src " +
         frames +
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
         "frame-ancestors 'none'";
}

void setSecurityHeaders(web::ResponseWriter& w, const std::string& recaptcha_host = "") {
  web::Header& h = w.Header();
  h.Set("Content-Security-Policy", contentSecurityPolicy(recaptcha_host));
  // Says the same as frame-ancestors 'none', for browsers that don't know that directive.
  h.Set("X-Frame-Options", "DENY");
  h.Set("Referrer-Policy", "same-origin");
  h.Set("X-Content-Type-Options", "nosniff");
}

// The branding folder's file name, when it is a regular file there.
std::optional<std::filesystem::path> brandingFile(const std::string& folder, std::string_view name) {
  // Keeps the name to a single entry of the folder: separators are refused, and the leading dot
  // rules out ".." and hidden files. An empty folder must stop here too, or the path would be
  // relative to the working directory.
  if (folder.empty() || name.empty() || name.front() == '.' ||
      name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::path(folder) / std::string(name);
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::string configJSON(http::data& d, const std::string& base, const std::string& logo,
                       const std::shared_ptr<auth::ReCaptcha>& recaptcha) {
  const settings::Settings& s = d.settings.stored();
  const std::string method = s.Auth.Method.empty() ? "password" : s.Auth.Method;
  boost::json::object o;
  o["baseURL"] = base;
  o["name"] = s.Frontend.Name;
  o["color"] = s.Frontend.Color;
  o["logo"] = logo;
  o["disableExternal"] = s.Frontend.DisableExternal;
  o["disableUsedPercentage"] = s.Frontend.DisableUsedPercentage;
  o["authMethod"] = method;
  o["loginPage"] = method == "password" || method == "hook";
  o["signup"] = s.Auth.Signup;
  if (recaptcha != nullptr) {
    o["recaptcha"] = boost::json::object{{"host", recaptcha->Host}, {"key", recaptcha->Key}};
  } else {
    // An explicit null, so the key is present whether or not there is a challenge.
    o["recaptcha"] = nullptr;
  }
  // The writer escapes "<", ">" and "&", so the text cannot end the data block early.
  Result<std::string> text = json::Encode(boost::json::value(std::move(o)));
  return text.ok() ? *text : "{}";
}

http::handleFunc indexHandler(std::string_view page) {
  return [page](web::ResponseWriter& w, web::Request&, http::data& d) -> http::Reply {
    const std::string base = d.settings.server().BaseURL;
    const std::string& folder = d.settings.stored().Frontend.Files;
    std::string logo;
    // The first file found wins, so logo.svg hides logo.png; with neither, logo stays empty.
    for (const char* name : {"logo.svg", "logo.png"}) {
      if (brandingFile(folder, name)) {
        // Relative on purpose of the base tag below: with the base "/app" it loads from
        // "/app/branding/logo.svg", however deep the page's own path is.
        logo = std::string("branding/") + name;
        break;
      }
    }
    std::shared_ptr<auth::ReCaptcha> recaptcha = recaptchaOf(d);
    // The slash is added here because layerSettings stores the base without one; an empty base
    // gives "/".
    std::string head = "<base href=\"" + htmlEscape(base) + "/\">";
    head += "<script id=\"app-config\" type=\"application/json\">" +
            configJSON(d, base, logo, recaptcha) + "</script>";
    if (brandingFile(folder, "custom.css")) {
      head += "<link rel=\"stylesheet\" href=\"branding/custom.css\">";
    }
    // A copy for this request; page itself must keep its marker for the next one.
    std::string body(page);
    if (size_t at = body.find(kHeadMarker); at != std::string::npos) {
      body.replace(at, kHeadMarker.size(), head);
    }
    setSecurityHeaders(w, recaptcha != nullptr ? recaptcha->Host : "");
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Header().Set("Cache-Control", "no-cache");
    w.Header().Set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(200);
    (void)w.Write(body);  // a failed write means the client left
    // Status 0 is returned after the whole reply was written here; brandingHandler instead returns
    // 404 with nothing written.
    return {0, {}};
  };
}

const http::handleFunc brandingHandler = [](web::ResponseWriter& w, web::Request& r,
                                            http::data& d) -> http::Reply {
  std::string_view name = r.url.path;
  // Requires a path that starts with "/branding/", which webAppHandler checks before it calls this
  // handler; cutting more than the view holds would be undefined.
  name.remove_prefix(std::string_view("/branding/").size());
  std::optional<std::filesystem::path> p = brandingFile(d.settings.stored().Frontend.Files, name);
  std::error_code ec;
  // The size is checked before the file is read into memory. A file that vanished since the lookup
  // sets ec and also ends in 404.
  if (!p || std::filesystem::file_size(*p, ec) > kMaxBrandingFile || ec) return {404, {}};
  std::ifstream in(*p, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) return {404, {}};
  const std::string bytes = content.str();
  setSecurityHeaders(w);
  std::string type = mime::TypeByExtension(p->extension().string());
  w.Header().Set("Content-Type", type.empty() ? "application/octet-stream" : type);
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Content-Length", std::to_string(bytes.size()));
  w.WriteHeader(200);
  (void)w.Write(bytes);  // a failed write means the client left
  return {0, {}};
};

void serveAsset(web::ResponseWriter& w, const web::Request& r, const webassets::Asset& a) {
  const std::string encoding = preferredEncoding(r.header.Get("Accept-Encoding"));
  std::string_view bytes = a.identity;
  if (encoding == "br" && !a.brotli.empty()) {
    bytes = a.brotli;
    w.Header().Set("Content-Encoding", "br");
  } else if ((encoding == "br" || encoding == "gzip") && !a.gzip.empty()) {
    bytes = a.gzip;
    w.Header().Set("Content-Encoding", "gzip");
  }
  setSecurityHeaders(w);
  w.Header().Set("Content-Type", std::string(a.content_type));
  // The same path has several encoded forms, so a cache must keep them apart by the request's
  // Accept-Encoding.
  w.Header().Set("Vary", "Accept-Encoding");
  // Immutable assets may be reused for 31536000 seconds, which is 365 days, without asking again;
  // the others must be revalidated before each reuse.
  w.Header().Set("Cache-Control",
                 a.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  w.Header().Set("Content-Length", std::to_string(bytes.size()));
  w.WriteHeader(200);
  (void)w.Write(bytes);  // a failed write means the client left
}

}  // namespace

// Weights are not ranked: a coding is either refused by a zero weight or acceptable, and br is
// preferred to gzip. For "gzip;q=1.0, br;q=0" the first item sets gzip, the second is refused, and
// the result is "gzip". An empty header gives "", meaning the plain bytes.
std::string preferredEncoding(std::string_view accept_encoding) {
  bool br = false, gzip = false;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
    size_t semi = item.find(';');
    const std::string coding = text::LowerAscii(text::TrimBlanks(item.substr(0, semi)));
    bool refused = false;
    if (semi != std::string_view::npos) {
      std::string_view param = text::TrimBlanks(item.substr(semi + 1));
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        refused = isZeroQuality(text::TrimBlanks(param.substr(2)));
      }
    }
    if (refused) continue;
    if (coding == "br" || coding == "*") br = true;
    if (coding == "gzip" || coding == "*") gzip = true;
  }
  if (br) return "br";
  if (gzip) return "gzip";
  return "";
}

http::HttpHandler webAppHandler(storage::Storage* store, const settings::Server* server,
                                std::span<const webassets::Asset> assets) {
  // With no index among the assets the page is empty, and the index reply has an empty body.
  const webassets::Asset* index = webassets::Find(assets, "/index.html");
  const std::string_view page = index != nullptr ? index->identity : std::string_view();
  http::HttpHandler serve_index = http::handle(indexHandler(page), "", store, server);
  http::HttpHandler serve_branding = http::handle(brandingHandler, "", store, server);
  return [assets, serve_index, serve_branding](web::ResponseWriter& w, web::Request& r) {
    const std::string& path = r.url.path;
    // The index must not go out as a plain asset, since its marker would then remain unfilled.
    if (path != "/index.html") {
      if (const webassets::Asset* a = webassets::Find(assets, path)) {
        serveAsset(w, r, *a);
        return;
      }
    }
    // A missing asset gets 404 here; otherwise it would fall through to the index page, and a
    // script request would receive HTML with status 200.
    if (path.rfind("/assets/", 0) == 0) {
      (void)http::writeStatusReply(w, 404);  // a failed write means the client left
      return;
    }
    if (path.rfind("/branding/", 0) == 0) {
      serve_branding(w, r);
      return;
    }
    // Any path left over gets the index page with status 200, so an address inside the application
    // can be opened directly.
    serve_index(w, r);
  };
}

}  // namespace quenlow::server
