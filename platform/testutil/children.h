// The child processes of the test process, for tests that check none is left behind. Test-only.
#pragma once

#include <sys/types.h>

#include <vector>

namespace quenlow::testutil {

// Every live or zombie child of this process, from the kernel's own list.
std::vector<pid_t> Children();

}  // namespace quenlow::testutil
