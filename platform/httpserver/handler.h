// The function a server calls for every request.
#pragma once

#include <functional>

#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::httpserver {

// Serves one request. It runs on a worker thread of its own and may block (on the body, on the
// reply, on anything else); the reply ends when it returns. A reply it leaves unwritten ends as
// status 200 with an empty body.
using Handler = std::function<void(web::ResponseWriter&, web::Request&)>;

}  // namespace quenlow::httpserver
