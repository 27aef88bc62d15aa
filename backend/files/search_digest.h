// A digest of a directory's file names for searches: which pairs of neighbouring bytes the
// ";"-joined names hold once lowered (as search.h lowers them), as 512 bits. A term with a pair
// the digest lacks is in none of the names, so a search passes over them without reading them:
// for a rare term that is almost every directory, and the names are most of what a search would
// otherwise read.
//
//   entry.digest = NameDigest::Of(entry.Files);                  // whenever Files is written
//   const TermPairs pairs = TermPairs::Of(term, exact);
//   if (!NameDigest::MayHold(entry.digest.get(), entry.Files, pairs)) { /* skip the names */ }
//
// A digest only ever answers "maybe" or "surely not": names that leave keep their pairs in it,
// so it stays true for a list that lost names, and a list that gained names gets a digest
// widened by theirs (With). It records the size of the list it was made for; a list of another
// size (written without its digest) is read as if it had none.
//
// Thread-safety: a digest is immutable once made and may be shared by any number of readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quenlow::files {

// The pairs of one search term, to check against digests.
class TermPairs {
 public:
  // The pairs of term as the names are compared with it: lowered (search.h's lowerInto) unless
  // exact. A term that cannot be checked (shorter than two bytes, or exact with bytes beyond
  // ASCII, which the lowered names need not hold as they are) has no pairs: every digest may
  // hold it.
  static TermPairs Of(std::string_view term, bool exact);

  bool none() const { return none_; }

 private:
  friend class NameDigest;
  std::array<uint64_t, 8> bits_{};
  bool none_ = true;
};

class NameDigest {
 public:
  // Lists shorter than this get no digest: reading them costs about as much as reading one.
  static constexpr size_t kMinBytes = 256;

  // The digest of joined_names, or null for a list shorter than kMinBytes.
  static std::shared_ptr<const NameDigest> Of(std::string_view joined_names);

  // This digest widened by the pairs of added names, for the list they joined, now list_size
  // bytes long.
  std::shared_ptr<const NameDigest> With(const std::vector<std::string_view>& added,
                                         size_t list_size) const;

  // Whether the names may hold every pair of term: true without a digest, with a digest made for
  // a list of another size, or for a term without pairs.
  static bool MayHold(const NameDigest* digest, std::string_view joined_names,
                      const TermPairs& term) {
    if (digest == nullptr || term.none_ || digest->size_ != joined_names.size()) return true;
    uint64_t missing = 0;
    for (size_t i = 0; i < term.bits_.size(); ++i) missing |= term.bits_[i] & ~digest->bits_[i];
    return missing == 0;
  }

  // Asks for the memory the digest's bits lie in (they may straddle two cache lines).
  void prefetch() const {
    const char* bits = reinterpret_cast<const char*>(bits_.data());
    __builtin_prefetch(bits);
    __builtin_prefetch(bits + sizeof(bits_) - 1);
  }

 private:
  std::array<uint64_t, 8> bits_{};
  size_t size_ = 0;
};

}  // namespace quenlow::files
