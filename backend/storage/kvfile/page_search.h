// The search of one branch or leaf page of the committed state, shared by cursors and by the
// point reads of buckets that nothing in the transaction has changed, and the faults a descent
// through such pages can meet.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile::detail {

// Deeper paths from a bucket's root to a leaf only arise in damaged files.
inline constexpr int kMaxTreeDepth = 48;

struct PagePosition {
  // The first element whose key is not less than the key searched for (count() when none).
  int index = 0;
  // That element's key equals it.
  bool exact = false;
};

// Binary search of page for key; false when an element it reads reaches past the page.
bool SearchPage(const PageView& page, std::string_view key, PagePosition* out);

// The child a branch descends into for a key at position: the element holding it, else the one
// before (the first when the key sorts before every element).
inline int BranchChildIndex(const PagePosition& pos) {
  return pos.exact ? pos.index : (pos.index > 0 ? pos.index - 1 : 0);
}

// The faults, as the transaction records them.
Error ElementPastPageEnd(uint64_t page_id);
Error TreeTooDeep();
Error EmptyBranch();

}  // namespace quenlow::kvfile::detail
