/*
 * Finds a key's position in one page by binary search and builds the errors for damaged trees,
 * each wrapping ErrInvalid. SearchPage picks the leaf or branch form once, so the loop does not
 * test the page type again.
 */
#include "backend/storage/kvfile/page_search.h"

#include <string>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::kvfile::detail {
namespace {

template <bool kLeaf>
bool Search(const PageView& page, std::string_view key, PagePosition* out) {
  int lo = 0, hi = page.count();
  bool exact = false;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    std::string_view k;
    if constexpr (kLeaf) {
      LeafEntry e;
      if (!ReadLeafEntry(page, mid, &e)) return false;
      k = e.key;
    } else {
      BranchEntry e;
      if (!ReadBranchEntry(page, mid, &e)) return false;
      k = e.key;
    }
    const int c = k.compare(key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // The search goes on after a match, but hi keeps it in range: for c in a, c, e, the probe at
      // 1 matches, the probe at 0 moves lo to 1, and the result is index 1, exact.
      if (c == 0) exact = true;
      hi = mid;
    }
  }
  out->index = lo;
  out->exact = exact && lo < page.count();
  return true;
}

}  // namespace

bool SearchPage(const PageView& page, std::string_view key, PagePosition* out) {
  return page.is_leaf() ? Search<true>(page, key, out) : Search<false>(page, key, out);
}

Error ElementPastPageEnd(uint64_t page_id) {
  return Wrapf("page " + std::to_string(page_id) + ": element past the page end: %w", ErrInvalid);
}

Error TreeTooDeep() {
  return Wrapf("tree deeper than " + std::to_string(kMaxTreeDepth) + " levels: %w", ErrInvalid);
}

Error EmptyBranch() { return Wrapf("empty branch: %w", ErrInvalid); }

}  // namespace quenlow::kvfile::detail
