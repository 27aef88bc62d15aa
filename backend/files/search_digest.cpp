#include "backend/files/search_digest.h"

#include <string>

#include "backend/files/search.h"

namespace quenlow::files {
namespace {

// The bit of the pair (a, b): the top 9 bits of a multiplicative hash of its 16 bits.
inline void setPair(std::array<uint64_t, 8>& bits, unsigned char a, unsigned char b) {
  const uint32_t pair = (static_cast<uint32_t>(a) << 8) | b;
  const uint32_t bit = (pair * 0x9E3779B1u) >> 23;
  bits[bit >> 6] |= uint64_t{1} << (bit & 63);
}

inline unsigned char foldAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The pairs of text once lowered into bits. ASCII text lowers byte by byte, without a copy.
void addLoweredPairs(std::array<uint64_t, 8>& bits, std::string_view text) {
  if (isAscii(text)) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      setPair(bits, foldAscii(static_cast<unsigned char>(text[i])),
              foldAscii(static_cast<unsigned char>(text[i + 1])));
    }
    return;
  }
  std::string lowered;
  lowerInto(text, lowered);
  for (size_t i = 0; i + 1 < lowered.size(); ++i) {
    setPair(bits, static_cast<unsigned char>(lowered[i]), static_cast<unsigned char>(lowered[i + 1]));
  }
}

}  // namespace

TermPairs TermPairs::Of(std::string_view term, bool exact) {
  TermPairs pairs;
  // An exact term of ASCII bytes is in a name only where its bytes, lowered one by one, are in
  // the lowered name: ASCII bytes lower on their own, whatever surrounds them.
  if (term.size() < 2 || (exact && !isAscii(term))) return pairs;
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
