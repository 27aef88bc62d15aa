// Serving a seekable representation over HTTP with ranges and conditional requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/web/content.h"
#include "platform/web/http_date.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::web {

// Maps a file-name extension with its dot (".txt") to a media type, "" when unknown.
using TypeByExtensionFunc = std::function<std::string(std::string_view ext)>;

// The extension of the last element of name, from its last dot (".gz" for "a.tar.gz"); "" when
// that element has no dot.
std::string_view Ext(std::string_view name);

// Replies to r with content, following HTTP semantics (RFC 9110):
// - "Last-Modified" from modtime (left out when modtime is the zero time point);
// - the preconditions "If-Match", "If-Unmodified-Since" (412), "If-None-Match",
//   "If-Modified-Since" (304) and "If-Range", on modtime in whole seconds and on an "ETag" the
//   caller may have set on w;
// - "Content-Type": kept when already set on w, else from name's extension through
//   type_by_extension (may be empty), else sniffed from the first 512 bytes;
// - "Accept-Ranges: bytes" and "Content-Length" (unless "Content-Encoding" is set);
// - "Range" on GET and HEAD: one range as 206 with "Content-Range", several as
//   multipart/byteranges with a random boundary, none satisfiable as 416 with
//   "Content-Range: bytes */SIZE"; ranges adding up to more than the whole are ignored;
// - HEAD gets the headers of GET and no body.
// The body moves in bounded chunks whatever the size. The returned error reports a failure once
// the reply has begun (a failed write, or content that ended early); the reply then is cut
// short and the caller can only log it. Failures before that are answered with a plain-text
// 500 reply and also returned.
Error ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                   Content& content, const TypeByExtensionFunc& type_by_extension);

// ServeContent with the process-wide media-type table (mime::TypeByExtension).
Error ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                   Content& content);

}  // namespace quenlow::web
