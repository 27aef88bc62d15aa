// Image previews: a picture fitted into the box of a preview size, made by the preview service
// (backend/img) from the file a user or a share visitor may read.
//
//   handle(previewHandler(service), "/api/preview/", ...)            // "thumb/PATH", "big/PATH"
//   handle(publicPreviewHandler(service), "/api/public/preview/", ...)  // "HASH/thumb/PATH"
//
// "thumb" fits a 256-pixel box, "big" a 1080-pixel one; neither is ever enlarged. With
// EnableThumbnails off "thumb" is 404 (clients show an icon instead), and with ResizePreview off
// "big" is the original file itself (when it is an image). The reply carries an ETag made of the
// file's identity and "Cache-Control: private, no-cache", so a browser revalidates each time and
// an unchanged file costs a 304 without any image work. A path that is no image of a previewed
// kind, is too large, too slow or damaged is 415.
//
// Thread-safety: the handlers keep no state of their own; the service is safe for concurrent use.
#pragma once

#include <memory>

#include "backend/files/file.h"
#include "backend/http/data.h"
#include "backend/http/resource.h"
#include "backend/img/preview_service.h"

namespace quenlow::http {

// The box and quality of a preview size: thumb 256 pixels at medium quality, big 1080 at high.
img::PreviewSpec previewSpec(PreviewSize size);

// withUser around the preview of the path after the size in the acting user's tree: 403 for a
// user without the Download permission, the description's failure by errToStatus (404 missing,
// 403 denied by a rule), 400 for an unknown size, then servePreview.
handleFunc previewHandler(std::shared_ptr<img::PreviewService> service);

// The share guard (withHashFile, as for the public download) around the preview of the shared
// target named by HASH and the path after the size.
handleFunc publicPreviewHandler(std::shared_ptr<img::PreviewService> service);

// The reply for the preview of file at size, with d's server settings.
Reply servePreview(web::ResponseWriter& w, web::Request& r, data& d, const files::FileInfo& file,
                   PreviewSize size, img::PreviewService& service);

}  // namespace quenlow::http
