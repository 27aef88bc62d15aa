// The process-wide settings value.
//
// Config starts with every field zero. The embedding program fills it once at start-up, before
// requests are served; afterwards it is only read (login methods take the users' base scope from
// Server.Root, session tokens their lifetime, share creation the defaults for the public user).
//
// Thread-safety: write it before starting the threads that read it; reads need no lock.
#pragma once

#include "backend/settings/settings.h"

namespace quenlow::settings {

extern Settings Config;

}  // namespace quenlow::settings
