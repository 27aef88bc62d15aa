// The process-wide media-type table: the built-in entries and the host's media-type database
// (see table.h), loaded once, on first use, from the host's usual locations.
//
// Thread-safety: the first use loads the table exactly once even when several threads get there
// together; afterwards it is only read.
#pragma once

#include <string>
#include <string_view>

#include "platform/mime/table.h"

namespace quenlow::mime {

// The media type for a file-name extension with its leading "." (".png" gives "image/png"), or
// "" when there is none. Tries ext as written, then in lower case.
std::string TypeByExtension(std::string_view ext);

// The table behind TypeByExtension.
const Table& HostTable();

}  // namespace quenlow::mime
