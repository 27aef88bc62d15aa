// The reply side of a request.
#pragma once

#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/web/header.h"

namespace quenlow::web {

// Where a handler writes its reply. Headers are changed through Header() until the status is
// sent; WriteHeader sends the status (only the first call counts; later ones are ignored);
// Write sends body bytes, sending status 200 first when no status was sent. Being an io::Writer,
// a reply can be the target of any stream (archives, copies).
//
// Thread-safety: a writer belongs to the thread serving its request.
class ResponseWriter : public io::Writer {
 public:
  // The reply headers. Changes after the status was sent have no effect on the reply.
  virtual web::Header& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  Error Write(std::string_view data) override = 0;
};

// Writes a plain-text error reply: "Content-Type" "text/plain; charset=utf-8",
// "X-Content-Type-Options" "nosniff", no "Content-Length" from earlier, the status, and message
// followed by a line feed. Returns the write's error.
Error WriteError(ResponseWriter& w, std::string_view message, int status);

}  // namespace quenlow::web
