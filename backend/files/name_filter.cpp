#include "backend/files/name_filter.h"

#include <algorithm>
#include <functional>

namespace quenlow::files {
namespace {

// Sixteen bits and five probes per name: about one "maybe" in 700 for a name not there when
// the filter is full, one in 15,000 just after it was sized. Each "maybe" costs a search
// through all the folder's names, for every new file (ten bits and four probes gave one in
// 140: a folder of 90,000 uploads spent more on those searches than on the rest of the edit).
constexpr size_t kBitsPerName = 16;
constexpr int kProbes = 5;
constexpr size_t kLeastRoom = 64;

}  // namespace

NameFilter NameFilter::Of(std::string_view joined_names) {
  const size_t count =
      joined_names.empty() ? 0 : std::count(joined_names.begin(), joined_names.end(), ';') + 1;
  NameFilter filter;
  filter.room_ = std::max(kLeastRoom, 2 * count);
  filter.bits_.assign((filter.room_ * kBitsPerName + 63) / 64, 0);
  while (!joined_names.empty()) {
    const size_t semi = joined_names.find(';');
    filter.add(joined_names.substr(0, semi));
    joined_names =
        semi == std::string_view::npos ? std::string_view() : joined_names.substr(semi + 1);
  }
  return filter;
}

template <typename Visit>
void NameFilter::forEachBit(std::string_view name, Visit visit) const {
  const uint64_t h = std::hash<std::string_view>{}(name);
  const uint64_t step = (h >> 32) | 1;
  const uint64_t bits = bits_.size() * 64;
  for (int i = 0; i < kProbes; ++i) {
    const uint64_t bit = (h + static_cast<uint64_t>(i) * step) % bits;
    if (!visit(bit / 64, uint64_t{1} << (bit % 64))) return;
  }
}

bool NameFilter::mayHave(std::string_view name) const {
  if (bits_.empty()) return true;
  bool all_set = true;
  forEachBit(name, [&](size_t word, uint64_t mask) { return all_set = (bits_[word] & mask) != 0; });
  return all_set;
}

void NameFilter::add(std::string_view name) {
  if (bits_.empty()) return;
  forEachBit(name, [&](size_t word, uint64_t mask) {
    bits_[word] |= mask;
    return true;
  });
  ++added_;
}

}  // namespace quenlow::files
