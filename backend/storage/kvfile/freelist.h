// Freelist: the ids of free pages, and of pages freed by recent transactions that a reader may
// still see (pending, by the id of the transaction that freed them).
//
// Allocation takes the lowest run of consecutive free ids. The allocations of the open write
// transaction are remembered so that Rollback can give them back along with what it freed.
//
// Thread-safety: none; used only by the one open write transaction.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile::detail {

class Freelist {
 public:
  // Loads a freelist page image; every id must lie in [2, hwm) and appear once.
  Error Read(const PageView& page, uint64_t hwm);
  // Replaces the free ids (sorted, unique) and forgets everything pending.
  void Reset(std::vector<uint64_t> ids);

  // The first id of the lowest run of n free pages, or 0 when there is none.
  uint64_t Allocate(uint64_t n);
  // Pages [id, id+n) freed by transaction txid; a page already free is a fault.
  Error Free(uint64_t txid, uint64_t id, uint64_t n);
  // Pages freed by transactions up to and including txid become free.
  void Release(uint64_t txid);
  // Undoes the allocations and frees of transaction txid.
  void Rollback(uint64_t txid);
  // The open transaction committed: its allocations stand.
  void Committed() { allocs_.clear(); }

  // Free and pending ids.
  size_t count() const { return all_.size(); }
  size_t free_count() const { return ids_.size(); }
  // Bytes of the page image holding every free and pending id.
  size_t PageBytes() const;
  // Writes the image (header included) into page, which holds PageBytes() bytes.
  void Write(uint8_t* page, uint64_t id, uint32_t overflow) const;
  // Every free and pending id, sorted.
  std::vector<uint64_t> AllIds() const;
  bool Contains(uint64_t id) const { return all_.count(id) != 0; }

 private:
  void Merge(std::vector<uint64_t> more);

  std::vector<uint64_t> ids_;
  std::map<uint64_t, std::vector<uint64_t>> pending_;
  std::unordered_set<uint64_t> all_;
  std::vector<std::pair<uint64_t, uint64_t>> allocs_;
};

// Reads the ids stored in a freelist page image (any order, as stored); false when the count
// runs past the image.
bool ReadFreelistIds(const PageView& page, std::vector<uint64_t>* out);

}  // namespace quenlow::kvfile::detail
