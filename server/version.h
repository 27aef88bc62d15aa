// The program's version and the commit it was built from.
#pragma once

#include <string>

namespace quenlow::server {

// "quenlow 0.1.0 (commit 1a2b3c4d5e6f)"; the commit is "unknown" for a build outside git.
std::string versionText();

}  // namespace quenlow::server
