/*
 * Builds a plain-text error reply, changing the headers before WriteHeader because later changes
 * no longer reach the reply.
 */
#include "platform/web/response_writer.h"

#include <string>

namespace quenlow::web {

Error WriteError(ResponseWriter& w, std::string_view message, int status) {
  web::Header& h = w.Header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  return w.Write(body);
}

}  // namespace quenlow::web
