// Timing a peer program (find, fdfind, grep) beside the benchmarks that compare with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenlow::bench {

// The wall time of one run of argv (looked up on PATH) with its standard output discarded;
// nullopt when it cannot start or ends with an exit status above max_ok_status (grep, say,
// exits with 1 when nothing matches, which is still a run) or by a signal.
std::optional<double> TimeProgram(const std::vector<std::string>& argv, int max_ok_status = 0);

}  // namespace quenlow::bench
