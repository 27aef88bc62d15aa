// The budget of failed logins per client address: the shared failure limiter, keyed by address.
#pragma once

#include "platform/ratelimit/limiter.h"

namespace quenlow::server {

using LoginLimiter = ratelimit::Limiter;

}  // namespace quenlow::server
