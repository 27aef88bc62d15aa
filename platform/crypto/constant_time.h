// Comparison of secrets in time that does not depend on where they differ.
//
// Thread-safety: a pure function; safe from any thread.
#pragma once

#include <string_view>

namespace quenlow::crypto {

// True when a and b hold the same bytes. The time taken depends only on the lengths, never on
// the contents, so signatures and hashes can be compared without leaking how much of a guess
// was right. Texts of different lengths are unequal at once (the length is not a secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace quenlow::crypto
