// The answer of login methods whose login steps are not written yet: a failure, so that no
// request is ever let in by a placeholder.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

#include "platform/error/error.h"

namespace quenlow::auth {

// "<method> login is not built"
Error NotBuilt(std::string_view method);

}  // namespace quenlow::auth
