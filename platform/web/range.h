// The "Range" request header for byte ranges (RFC 9110 section 14.2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::web {

// length bytes from start; never empty.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;

  // The "Content-Range" value for this range of a representation of size bytes
  // ("bytes 0-9/100").
  std::string ContentRange(uint64_t size) const;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RangeRequest {
  enum class Kind {
    // No range to apply: no header, or a range unit other than bytes (which must be ignored).
    kNone,
    // Satisfiable ranges, in request order, clipped to the representation.
    kRanges,
    // The header does not parse as a byte range set.
    kInvalid,
    // The ranges are well formed but none of them overlaps the representation.
    kUnsatisfiable,
  };
  Kind kind = Kind::kNone;
  std::vector<ByteRange> ranges;
};

// Parses a "Range" value against a representation of size bytes. The unit is matched without
// regard to case; blanks around list members are allowed; unsatisfiable members (a first
// position at or past the end, a zero suffix length) are dropped while others remain.
RangeRequest ParseRange(std::string_view header, uint64_t size);

}  // namespace quenlow::web
