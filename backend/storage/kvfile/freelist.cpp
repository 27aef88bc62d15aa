/*
 * Tracks which pages can be reused. An id freed by a transaction waits in pending_ under that txid
 * until Release moves it to ids_, from which Allocate takes runs; Rollback undoes both frees and
 * allocations. all_ mirrors the union of ids_ and pending_, which catches double frees and sizes
 * the page. Write stores both groups together, so Read makes every stored id allocatable at once.
 */
#include "backend/storage/kvfile/freelist.h"

#include <fmt/format.h>

#include <algorithm>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::kvfile::detail {

bool ReadFreelistIds(const PageView& page, std::vector<uint64_t>* out) {
  uint64_t n = PageCount(page.data);
  size_t at = kPageHeaderSize;
  if (n == kFreelistCountEscape) {
    if (at + 8 > page.span) return false;
    n = Load64(page.data + at);
    at += 8;
  }
  // Dividing the remaining bytes avoids overflow from a huge stored count, and out is untouched on
  // failure.
  if (n > (page.span - at) / 8) return false;
  out->resize(n);
  for (uint64_t i = 0; i < n; ++i) (*out)[i] = Load64(page.data + at + 8 * i);
  return true;
}

Error Freelist::Read(const PageView& page, uint64_t hwm) {
  std::vector<uint64_t> ids;
  if (PageFlags(page.data) != kFreelistPage || !ReadFreelistIds(page, &ids)) {
    return Wrapf(fmt::format("freelist page {}: malformed: %w", PageId(page.data)), ErrInvalid);
  }
  // Sorting puts duplicates side by side for the check below, and Allocate needs ascending ids to
  // see runs.
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] < 2 || ids[i] >= hwm || (i > 0 && ids[i] == ids[i - 1])) {
      return Wrapf(
          fmt::format("freelist page {}: bad free page id {}: %w", PageId(page.data), ids[i]),
          ErrInvalid);
    }
  }
  Reset(std::move(ids));
  return {};
}

void Freelist::Reset(std::vector<uint64_t> ids) {
  ids_ = std::move(ids);
  pending_.clear();
  allocs_.clear();
  all_.clear();
  all_.insert(ids_.begin(), ids_.end());
}

// Takes the lowest run of n consecutive ids: from {3, 5, 6, 7} with n = 2 it returns 5 and leaves
// {3, 7}. Zero means no such run, and cannot be mistaken for a page because Read and Free reject
// ids below 2.
uint64_t Freelist::Allocate(uint64_t n) {
  if (n == 0 || ids_.empty()) return 0;
  size_t run_start = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (i > 0 && ids_[i] != ids_[i - 1] + 1) run_start = i;
    if (i - run_start + 1 == n) {
      uint64_t first = ids_[run_start];
      ids_.erase(ids_.begin() + long(run_start), ids_.begin() + long(i) + 1);
      for (uint64_t k = 0; k < n; ++k) all_.erase(first + k);
      allocs_.emplace_back(first, n);
      return first;
    }
  }
  return 0;
}

Error Freelist::Free(uint64_t txid, uint64_t id, uint64_t n) {
  if (id < 2) return Wrapf(fmt::format("cannot free page {}: %w", id), ErrInvalid);
  auto& list = pending_[txid];
  for (uint64_t k = 0; k < n; ++k) {
    if (!all_.insert(id + k).second) {
      return Wrapf(fmt::format("page {} freed twice: %w", id + k), ErrInvalid);
    }
    list.push_back(id + k);
  }
  return {};
}

void Freelist::Merge(std::vector<uint64_t> more) {
  if (more.empty()) return;
  std::sort(more.begin(), more.end());
  std::vector<uint64_t> merged;
  merged.reserve(ids_.size() + more.size());
  std::merge(ids_.begin(), ids_.end(), more.begin(), more.end(), std::back_inserter(merged));
  ids_ = std::move(merged);
}

void Freelist::Release(uint64_t txid) {
  std::vector<uint64_t> more;
  // Stopping at the first larger txid relies on pending_ being in txid order. all_ needs no
  // change, as released ids stay free.
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= txid;) {
    more.insert(more.end(), it->second.begin(), it->second.end());
    it = pending_.erase(it);
  }
  Merge(std::move(more));
}

void Freelist::Rollback(uint64_t txid) {
  auto it = pending_.find(txid);
  if (it != pending_.end()) {
    // Pending ids leave all_ before allocated ones return to it; the other order would drop a page
    // that this transaction both allocated and freed.
    for (uint64_t id : it->second) all_.erase(id);
    pending_.erase(it);
  }
  std::vector<uint64_t> back;
  for (auto [first, n] : allocs_) {
    for (uint64_t k = 0; k < n; ++k) {
      back.push_back(first + k);
      all_.insert(first + k);
    }
  }
  allocs_.clear();
  Merge(std::move(back));
}

size_t Freelist::PageBytes() const {
  size_t n = all_.size();
  // From 65535 ids on, the real count takes an extra 8-byte slot, matching Write: 65535 ids need
  // 16 + 8 * 65536 = 524304 bytes.
  if (n >= kFreelistCountEscape) ++n;
  return kPageHeaderSize + 8 * n;
}

std::vector<uint64_t> Freelist::AllIds() const {
  std::vector<uint64_t> out = ids_;
  std::vector<uint64_t> more;
  for (const auto& [txid, list] : pending_) more.insert(more.end(), list.begin(), list.end());
  std::sort(more.begin(), more.end());
  std::vector<uint64_t> merged;
  merged.reserve(out.size() + more.size());
  std::merge(out.begin(), out.end(), more.begin(), more.end(), std::back_inserter(merged));
  return merged;
}

void Freelist::Write(uint8_t* page, uint64_t id, uint32_t overflow) const {
  std::vector<uint64_t> ids = AllIds();
  uint8_t* at = page + kPageHeaderSize;
  if (ids.size() >= kFreelistCountEscape) {
    WritePageHeader(page, id, kFreelistPage, kFreelistCountEscape, overflow);
    Store64(at, ids.size());
    at += 8;
  } else {
    WritePageHeader(page, id, kFreelistPage, uint16_t(ids.size()), overflow);
  }
  for (uint64_t v : ids) {
    Store64(at, v);
    at += 8;
  }
}

}  // namespace quenlow::kvfile::detail
