/*
 * Picks the protective headers from the file's name alone, then lets web::ServeContent write the
 * reply.
 */
#include "backend/http/content_reply.h"

#include "platform/mime/mime.h"
#include "platform/web/serve_content.h"

namespace quenlow::http {
namespace {

bool isPDFName(std::string_view name) {
  const std::string type = mime::TypeByExtension(web::Ext(name));
  // The second test accepts parameters after the type; its semicolon keeps out a longer type such
  // as "application/pdfx".
  return type == "application/pdf" || type.starts_with("application/pdf;");
}

}  // namespace

void setFileContentHeaders(web::ResponseWriter& w, std::string_view name) {
  w.Header().Set("X-Content-Type-Options", "nosniff");
  if (!isPDFName(name)) w.Header().Set("Content-Security-Policy", "sandbox");
}

Error serveFileContent(web::ResponseWriter& w, const web::Request& r, std::string_view name,
                       web::Time modtime, web::Content& content) {
  // Must come first: headers set after ServeContent has begun the reply would not reach the
  // client.
  setFileContentHeaders(w, name);
  return web::ServeContent(w, r, name, modtime, content);
}

}  // namespace quenlow::http
