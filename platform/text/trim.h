// ASCII white-space trimming for configuration values, HTTP header lists and command output.
// Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace quenlow::text {

// s without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// s without leading and trailing spaces and horizontal tabs only: HTTP's optional white space
// (RFC 9110, section 5.6.3) around header fields, list members and parameters.
std::string_view TrimBlanks(std::string_view s);

}  // namespace quenlow::text
