// Replies that carry the content of a user's file: raw and public downloads, and every later
// handler that sends a file's bytes (previews, WebDAV reads). They go through serveFileContent,
// which adds the headers that keep such content from acting on the server's origin.
//
// A file's content is outside input: an HTML or SVG file shown inline on the origin of the web
// interface could run script that reads a visitor's session. So every such reply carries
//   X-Content-Type-Options: nosniff        the type is the one sent, never guessed into HTML;
//   Content-Security-Policy: sandbox       the document gets a unique origin, no script, forms,
//                                          pop-ups or plugins;
// except that a file whose name gives the type application/pdf gets no sandbox: a sandboxed
// document may not load plugins, which is how Chromium's PDF viewer (and the PDF handling of
// other browsers) is built, and a PDF's own script runs inside the viewer, never on the origin.
// Its type is fixed by its name and nosniff, so a ".pdf" holding HTML is still no HTML document.
// Images, audio and video play under the sandbox, which only restricts what a document may do.
//
// Thread-safety: functions of one request.
#pragma once

#include <string_view>

#include "platform/error/error.h"
#include "platform/web/content.h"
#include "platform/web/http_date.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// Sets the headers above on w for the content of a file named name.
void setFileContentHeaders(web::ResponseWriter& w, std::string_view name);

// setFileContentHeaders, then web::ServeContent (ranges, conditional requests, the type from the
// name or the first bytes). Returns what ServeContent returns.
Error serveFileContent(web::ResponseWriter& w, const web::Request& r, std::string_view name,
                       web::Time modtime, web::Content& content);

}  // namespace quenlow::http
