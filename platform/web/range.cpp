/*
 * Turns a Range header and a content size into start and length pairs that lie within the content.
 * The header is first cut into its comma-separated members, then each is checked and clipped to
 * the size. One malformed member makes the whole header invalid, while a well-formed member
 * outside the content is just left out. ContentRange writes such a pair back as reply text.
 */
#include "platform/web/range.h"

#include <limits>
#include <optional>

#include "fmt/format.h"
#include "platform/text/trim.h"

namespace quenlow::web {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// 1*DIGIT; a value beyond 64 bits saturates, which still compares right against any size.
std::optional<uint64_t> ParsePos(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // The test keeps v * 10 + d within kMax; once v is kMax it stays there.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

}  // namespace

// The last position is inclusive, so start 2 and length 3 give "bytes 2-4/26" for size 26; length
// must be at least 1.
std::string ByteRange::ContentRange(uint64_t size) const {
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

RangeRequest ParseRange(std::string_view header, uint64_t size) {
  RangeRequest out;
  if (header.empty()) return out;
  size_t eq = header.find('=');
  if (eq == std::string_view::npos) {
    out.kind = RangeRequest::Kind::kInvalid;
    return out;
  }
  // Another unit returns out as it was constructed, just as an empty header does.
  if (!EqualsIgnoreCase(text::TrimBlanks(header.substr(0, eq)), "bytes")) return out;
  // The members of the set; empty list members are allowed and skipped.
  std::vector<std::string_view> ranges_text;
  for (std::string_view set = header.substr(eq + 1);;) {
    size_t comma = set.find(',');
    std::string_view range_text = text::TrimBlanks(set.substr(0, comma));
    if (!range_text.empty()) ranges_text.push_back(range_text);
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (ranges_text.empty()) {
    out.kind = RangeRequest::Kind::kInvalid;
    return out;
  }
  for (std::string_view range_text : ranges_text) {
    size_t dash = range_text.find('-');
    if (dash == std::string_view::npos) {
      out.kind = RangeRequest::Kind::kInvalid;
      out.ranges.clear();
      return out;
    }
    std::string_view first = text::TrimBlanks(range_text.substr(0, dash));
    std::string_view last = text::TrimBlanks(range_text.substr(dash + 1));
    std::optional<uint64_t> start = first.empty() ? std::optional<uint64_t>(0) : ParsePos(first);
    std::optional<uint64_t> end = last.empty() ? std::nullopt : ParsePos(last);
    // So "5-" and "-5" are valid, while "-" and "5-2" are not.
    bool valid =
        first.empty() ? end.has_value() : start && (last.empty() || (end && *end >= *start));
    if (!valid) {
      out.kind = RangeRequest::Kind::kInvalid;
      out.ranges.clear();
      return out;
    }
    if (first.empty()) {
      // A suffix: the last *end bytes.
      if (*end == 0 || size == 0) continue;
      // On size 200, "-500" is cut to the whole content: start 0, length 200.
      uint64_t length = *end < size ? *end : size;
      out.ranges.push_back(ByteRange{size - length, length});
      continue;
    }
    // Past this line size is at least 1, so size - 1 below cannot wrap.
    if (*start >= size) continue;
    // On size 26, "20-99" stops at 25 and has length 6.
    uint64_t stop = end && *end < size - 1 ? *end : size - 1;
    out.ranges.push_back(ByteRange{*start, stop - *start + 1});
  }
  out.kind = out.ranges.empty() ? RangeRequest::Kind::kUnsatisfiable : RangeRequest::Kind::kRanges;
  return out;
}
}  // namespace quenlow::web
