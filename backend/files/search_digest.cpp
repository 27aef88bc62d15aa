#include "backend/files/search_digest.h"

#include <string>

#include "backend/files/search.h"
#include "platform/text/ascii_case.h"

namespace quenlow::files {
namespace {

using Bits = std::array<uint64_t, 8>;

// The bit of the pair (a, b): the top 9 bits of a multiplicative hash of its 16 bits.
inline uint32_t pairBit(uint32_t a, uint32_t b) { return (((a << 8) | b) * 0x9E3779B1u) >> 23; }

inline void set(Bits& bits, uint32_t bit) { bits[bit >> 6] |= uint64_t{1} << (bit & 63); }

inline uint32_t foldAscii(uint32_t c) { return c | (static_cast<uint32_t>(c - 'A' < 26u) << 5); }
inline uint32_t asIs(uint32_t c) { return c; }


// Sets the pairs of text, each byte passed through fold first, into bits. Neighbouring pairs go
// into four separate sets, merged at the end, so that each write need not wait for the one
// before it: this runs under the index's lock whenever a directory is stored.
template <uint32_t (*Fold)(uint32_t)>
void addPairs(Bits& bits, std::string_view text) {
  if (text.size() < 2) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  Bits part[4] = {};
  uint32_t prev = Fold(p[0]);
  size_t i = 1;
  for (; i + 4 <= n; i += 4) {
    const uint32_t c0 = Fold(p[i]), c1 = Fold(p[i + 1]), c2 = Fold(p[i + 2]), c3 = Fold(p[i + 3]);
    set(part[0], pairBit(prev, c0));
    set(part[1], pairBit(c0, c1));
    set(part[2], pairBit(c1, c2));
    set(part[3], pairBit(c2, c3));
    prev = c3;
  }
  for (; i < n; ++i) {
    const uint32_t c = Fold(p[i]);
    set(part[0], pairBit(prev, c));
    prev = c;
  }
  for (size_t w = 0; w < bits.size(); ++w) {
    bits[w] |= part[0][w] | part[1][w] | part[2][w] | part[3][w];
  }
}

// The pairs of text once lowered into bits. ASCII text lowers byte by byte, without a copy.
void addLoweredPairs(Bits& bits, std::string_view text) {
  if (text::IsAscii(text)) {
    addPairs<foldAscii>(bits, text);
    return;
  }
  std::string lowered;
  lowerInto(text, lowered);
  addPairs<asIs>(bits, lowered);
}

}  // namespace

TermPairs TermPairs::Of(std::string_view term, bool exact) {
  TermPairs pairs;
  // An exact term of ASCII bytes is in a name only where its bytes, lowered one by one, are in
  // the lowered name: ASCII bytes lower on their own, whatever surrounds them.
  if (term.size() < 2 || (exact && !text::IsAscii(term))) return pairs;
  addLoweredPairs(pairs.bits_, term);
  pairs.none_ = false;
  return pairs;
}

std::shared_ptr<const NameDigest> NameDigest::Of(std::string_view joined_names) {
  if (joined_names.size() < kMinBytes) return nullptr;
  auto digest = std::make_shared<NameDigest>();
  addLoweredPairs(digest->bits_, joined_names);
  digest->size_ = joined_names.size();
  return digest;
}

std::shared_ptr<const NameDigest> NameDigest::With(const std::vector<std::string_view>& added,
                                                   size_t list_size) const {
  auto digest = std::make_shared<NameDigest>(*this);
  for (std::string_view name : added) addLoweredPairs(digest->bits_, name);
  digest->size_ = list_size;
  return digest;
}

}  // namespace quenlow::files
