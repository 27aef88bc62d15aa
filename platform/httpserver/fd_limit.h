// The process's limit on open descriptors.
#pragma once

#include <cstddef>

namespace quenlow::httpserver {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit, so that a busy
// server is not stopped by a default meant for interactive shells. Returns the soft limit in
// force afterwards (0 when it cannot be read; SIZE_MAX for none).
//
// Thread-safety: changes process-wide state; safe to call from any thread, more than once.
size_t RaiseOpenFileLimit();

}  // namespace quenlow::httpserver
