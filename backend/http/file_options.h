// How the handlers ask the file layer about a path of the acting user's tree: one recipe for
// the options, so that the resource, raw, preview and public share handlers describe alike.
//
// Thread-safety: a pure function of its arguments.
#pragma once

#include <string>

#include "backend/files/file.h"
#include "backend/http/data.h"

namespace quenlow::http {

// The options for describing path (in the acting user's tree, d.user set): the user's tree and
// Modify permission, the server section's type detection flag, d's rule check as the checker
// (d must outlive the call that uses them); no listing, no content, no token. A handler that
// wants more sets Expand, Content or Token on the result.
files::FileOptions fileOptionsFor(data& d, std::string path);

}  // namespace quenlow::http
