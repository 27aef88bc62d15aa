// Whole-file inspection for operators and tests: a structural check and page statistics, both
// computed from one transaction's snapshot (open the DB read-only to inspect a file in place).
//
// Thread-safety: as for the transaction passed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile {

// Every structural problem found: invalid metas, pages out of range, unreachable or doubly used
// pages, keys out of order, malformed elements, bad freelist entries. Empty means sound.
std::vector<std::string> Check(Tx& tx);

struct Stats {
  uint32_t page_size = 0;
  uint64_t txid = 0;
  uint64_t high_water_mark = 0;  // pages in use, metas included
  uint64_t branch_pages = 0;
  uint64_t leaf_pages = 0;
  uint64_t overflow_pages = 0;  // continuation pages of branch and leaf pages
  uint64_t freelist_pages = 0;  // the freelist's own pages, overflow included
  uint64_t free_pages = 0;      // ids on the freelist
  uint64_t buckets = 0;         // nested buckets, inline ones included
  uint64_t inline_buckets = 0;
  uint64_t keys = 0;   // plain values
  uint64_t depth = 0;  // the deepest page path from the root bucket, nested buckets included
};

Stats CollectStats(Tx& tx);

}  // namespace quenlow::kvfile
