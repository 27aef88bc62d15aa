/*
 * Joins the version and commit macros into one line of text.
 */
#include "server/version.h"

#include "version_commit.h"

namespace quenlow::server {

std::string versionText() {
  return std::string("quenlow ") + QUENLOW_VERSION + " (commit " + QUENLOW_COMMIT + ")";
}

}  // namespace quenlow::server
