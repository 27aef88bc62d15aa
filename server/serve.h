// `quenlow serve`: opens the database, settles the settings, provisions a new database, then
// serves the API until SIGINT or SIGTERM.
//
// Thread-safety: run once, from main, before any other thread exists (it blocks the stop signals
// for every thread it starts).
#pragma once

#include <ostream>

#include "server/serve_flags.h"

namespace quenlow::server {

// Serves until a stop signal; returns the exit status (0 after a clean stop). The address and,
// on a new database, the administrator's drawn password go to err.
int runServe(const ServeFlags& flags, std::ostream& err);

}  // namespace quenlow::server
