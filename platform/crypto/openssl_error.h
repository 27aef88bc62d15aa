// Turns the OpenSSL error queue into an Error value. Internal to this package.
//
// Thread-safety: the OpenSSL error queue is per thread, so this is safe from any thread.
#pragma once

#include <string_view>

#include "platform/error/error.h"

namespace quenlow::crypto::internal {

// An Error "op: <reason of the oldest queued OpenSSL error>" (or "op: failed" when the queue
// is empty). Empties the queue so a later failure does not report a stale reason.
Error OpenSslError(std::string_view op);

}  // namespace quenlow::crypto::internal
