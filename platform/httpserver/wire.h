// The bytes of HTTP/1.1 replies: status lines, header fields and chunk framing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/header.h"

namespace quenlow::httpserver {

// Whether a reply with status may carry a body: not 1xx, 204 or 304.
bool BodyAllowedForStatus(int status);

// "HTTP/1.1 404 Not Found\r\n"; a code without a reason phrase keeps the blank before the
// (empty) phrase, as the grammar asks.
std::string StatusLine(int status);

// Whether name is a field name (a token of RFC 9110 section 5.6.2).
bool ValidFieldName(std::string_view name);

// Appends "Name: value\r\n" for every value of every field. Fields with invalid names are
// dropped, and CR and LF inside values become blanks: a value that came from a client or a file
// name can never end its line and start a field or a reply of its own.
void AppendFields(const web::Header& header, std::string& out);

// Whether one of the comma-separated elements of values is token (compared without case).
bool HasToken(const std::vector<std::string>& values, std::string_view token);

// The line that opens a chunk of n bytes: n in hexadecimal and CRLF.
std::string ChunkSizeLine(size_t n);

// The end of a chunked body: the last chunk and the empty trailer section.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The interim reply a client that sent "Expect: 100-continue" waits for before the body.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace quenlow::httpserver
