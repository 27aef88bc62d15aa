// Unicode white space (the White_Space property) and trimming by it, for values that people type
// and that may carry a no-break space or an ideographic space copied from elsewhere.
// Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace quenlow::text {

// Whether code has the Unicode White_Space property: U+0009..U+000D, U+0085 and the separator
// categories Zs, Zl and Zp (U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool IsUnicodeSpace(char32_t code);

// s without the Unicode white space at both ends. Bytes that are not valid UTF-8 are never
// space and stay.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace quenlow::text
