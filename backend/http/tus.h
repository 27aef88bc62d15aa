// Resumable uploads by the tus protocol, version 1.0.0, with the extensions creation,
// creation-with-upload, termination and expiration, mounted under a prefix such as /api/tus:
//
//   POST   /api/tus/PATH                 Upload-Length: N   new upload for PATH → 201, Location
//   HEAD   /api/tus/PATH?upload=ID       Upload-Offset, Upload-Length
//   PATCH  /api/tus/PATH?upload=ID       Upload-Offset: O, application/offset+octet-stream → 204
//   DELETE /api/tus/PATH?upload=ID       the upload is dropped → 204
//   OPTIONS /api/tus/...                 what this server speaks (no login needed)
//
// The destination PATH follows the rules of a POST to /api/resources/PATH (fileops.h): the
// Create permission (Modify too with override=true on the creation request), the rules, no
// existing destination without override; they are checked when the upload is created and again
// when it completes. The bytes collect outside every user's tree (TusStore); when the last byte
// arrives, the "upload" hooks run around moving the whole file into place, atomically, as any
// upload. An upload belongs to its creator and its destination: asked by another user or under
// another path, it does not exist (404). Uploads expire 24 hours after their last progress
// (Upload-Expires).
//
// Thread-safety: the handlers keep no state beyond the store, which guards itself.
#pragma once

#include <memory>

#include "backend/http/data.h"
#include "backend/http/tus_store.h"

namespace quenlow::http {

// withUser around POST, HEAD, PATCH and DELETE for uploads kept in store (shared with the
// caller, which keeps it for the life of the handler).
handleFunc tusHandler(std::shared_ptr<TusStore> store);

// The OPTIONS reply: 204 with Tus-Version, Tus-Extension and Tus-Resumable.
void tusOptionsHandler(web::ResponseWriter& w, web::Request& r);

}  // namespace quenlow::http
