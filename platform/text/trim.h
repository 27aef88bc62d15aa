// ASCII white-space trimming for configuration values, header lists and command output.
// Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace quenlow::text {

// s without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

}  // namespace quenlow::text
