/*
 * Walks a snapshot's trees and freelist and keeps one table, a byte per page below the high water
 * mark, of what each page serves as. WalkPage checks and claims a node, then hands it to
 * WalkElements, which goes back to WalkPage for child pages and bucket roots, so the two alternate
 * down the tree. Damage is appended to the problem list instead of ending the walk, which goes on
 * with the next sibling where it can. The freelist has to come after the trees, because a free id
 * is judged by the marks they left.
 */
#include "backend/storage/kvfile/walker.h"

#include <fmt/format.h>

#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/freelist.h"
#include "backend/storage/kvfile/mapping.h"
#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile::detail {
namespace {

// Levels are counted from 1 at the root and go on counting across bucket boundaries, so this
// bounds the recursion as a whole, not each bucket's own tree.
constexpr uint64_t kMaxDepth = 48;

std::string Printable(std::string_view s) {
  std::string out;
  // The unsigned type matters: a byte from 0x80 up would be negative as a signed char and would
  // not print as two hex digits. The backslash is escaped too, as \x5c, so an escape can't be
  // mistaken for the key's own text.
  for (unsigned char c : s.substr(0, 64)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += char(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  if (s.size() > 64) out += "...";
  return out;
}

}  // namespace

// The table starts zeroed, which is kUnused. Members are initialised in the order the class
// declares them, so meta_ must stay declared before use_, whose size comes from it.
Walker::Walker(Tx& tx)
    : tx_(tx), base_(tx.map_->data()), limit_(tx.limit_), meta_(tx.meta_), use_(meta_.hwm) {
  stats_.page_size = meta_.page_size;
  stats_.txid = meta_.txid;
  stats_.high_water_mark = meta_.hwm;
}

// A page already claimed keeps its first use and the loop goes on, so each clash is reported. With
// id 5, n 3 and page 6 taken, pages 5 and 7 are still marked, 6 is reported and the result is
// false.
bool Walker::Mark(uint64_t id, uint64_t n, Use use, const std::string& where) {
  bool ok = true;
  for (uint64_t k = id; k < id + n; ++k) {
    if (k >= use_.size()) {
      Problem(fmt::format("{}: page {} is past the high water mark {}", where, k, meta_.hwm));
      return false;
    }
    if (use_[k] != kUnused) {
      Problem(fmt::format("{}: page {} is used twice", where, k));
      ok = false;
      continue;
    }
    use_[k] = use;
  }
  return ok;
}

// Sets entries only after a walk without problems and leaves the others as they were. The vector
// must hold at least as many entries as the high water mark, since it is indexed without a check.
Error Walker::MarkTreePages(std::vector<bool>* used) {
  WalkPage(meta_.root, "root", 1, std::nullopt, std::nullopt);
  if (!problems_.empty()) return Wrapf(problems_.front() + ": %w", ErrInvalid);
  for (uint64_t id = 0; id < use_.size(); ++id) {
    if (use_[id] == kTree) (*used)[id] = true;
  }
  return {};
}

void Walker::WalkAll() {
  for (uint64_t slot = 0; slot < 2; ++slot) {
    if ((slot + 1) * meta_.page_size > limit_) {
      Problem(fmt::format("meta page {}: past the end of the file", slot));
      continue;
    }
    if (Error e = ValidateMeta(DecodeMeta(base_ + slot * meta_.page_size)); !e.ok()) {
      Problem(fmt::format("meta page {}: {}", slot, e.message()));
    }
    // Claimed before the trees are walked, so a tree pointer to a meta page is reported as a
    // second use.
    if (slot < use_.size()) use_[slot] = kMeta;
  }
  WalkPage(meta_.root, "root", 1, std::nullopt, std::nullopt);
  WalkFreelist();
  // Without a stored freelist nothing lists the free pages, so a page no tree reached is no fault.
  if (meta_.freelist != kNoFreelist) {
    for (uint64_t id = 2; id < use_.size(); ++id) {
      if (use_[id] == kUnused) Problem(fmt::format("page {} is unreachable", id));
    }
  }
}

void Walker::WalkFreelist() {
  if (meta_.freelist == kNoFreelist) return;
  auto page = LocatePage(base_, limit_, meta_.page_size, meta_.hwm, meta_.freelist);
  if (!page.ok()) {
    Problem("freelist: " + page.error().message());
    return;
  }
  if (page->flags() != kFreelistPage) {
    Problem(fmt::format("freelist: page {} is not a freelist page", meta_.freelist));
    return;
  }
  // The list's own pages are claimed before its ids are read, so a list that names itself is
  // caught as free but in use.
  if (!Mark(meta_.freelist, uint64_t(page->overflow()) + 1, kFreelistOwn, "freelist")) return;
  stats_.freelist_pages += uint64_t(page->overflow()) + 1;
  std::vector<uint64_t> ids;
  if (!ReadFreelistIds(*page, &ids)) {
    Problem("freelist: count runs past the page");
    return;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && ids[i] <= ids[i - 1]) Problem("freelist: ids not in ascending order");
    // This range test also guards the index into the table below. A repeated id is reported twice:
    // as out of order, and as in use because its first occurrence was marked free.
    if (ids[i] < 2 || ids[i] >= meta_.hwm) {
      Problem(fmt::format("freelist: free page id {} out of range", ids[i]));
      continue;
    }
    if (use_[ids[i]] != kUnused) {
      Problem(fmt::format("freelist: page {} is free but in use", ids[i]));
      continue;
    }
    use_[ids[i]] = kFree;
    ++stats_.free_pages;
  }
}

void Walker::WalkPage(uint64_t id, const std::string& where, uint64_t depth,
                      std::optional<std::string_view> lo, std::optional<std::string_view> hi) {
  if (depth > kMaxDepth) {
    Problem(where + ": tree too deep");
    return;
  }
  auto page = LocatePage(base_, limit_, meta_.page_size, meta_.hwm, id);
  if (!page.ok()) {
    Problem(where + ": " + page.error().message());
    return;
  }
  if (const char* fault = CheckNodeHeader(page->data, page->span)) {
    Problem(fmt::format("{}: page {}: {}", where, id, fault));
    return;
  }
  // A page that can't be claimed is not descended into. This ends a cycle of child pointers and
  // keeps a shared page from being counted twice.
  if (!Mark(id, uint64_t(page->overflow()) + 1, kTree, where)) return;
  stats_.depth = std::max(stats_.depth, depth);
  stats_.overflow_pages += page->overflow();
  if (page->is_leaf()) {
    ++stats_.leaf_pages;
  } else {
    ++stats_.branch_pages;
  }
  WalkElements(*page, where, depth, lo, hi, false);
}

// Keys must lie in [lo, hi), an absent bound meaning no limit on that side. Views compare as
// unsigned bytes, and equal neighbours count as out of order.
void Walker::WalkElements(const PageView& p, const std::string& where, uint64_t depth,
                          std::optional<std::string_view> lo, std::optional<std::string_view> hi,
                          bool is_inline) {
  const std::string at =
      is_inline ? where + " (inline)" : fmt::format("{}: page {}", where, p.id());
  const int n = p.count();
  if (!p.is_leaf() && n == 0) Problem(at + ": branch without children");
  std::string_view prev;
  for (int i = 0; i < n; ++i) {
    std::string_view key;
    LeafEntry le;
    BranchEntry be;
    bool ok = p.is_leaf() ? ReadLeafEntry(p, i, &le) : ReadBranchEntry(p, i, &be);
    if (!ok) {
      Problem(fmt::format("{}: element {} reaches past the page", at, i));
      return;
    }
    key = p.is_leaf() ? le.key : be.key;
    if (i > 0 && key <= prev) Problem(fmt::format("{}: keys out of order at element {}", at, i));
    if (lo && key < *lo) Problem(fmt::format("{}: key below its branch key at element {}", at, i));
    if (hi && key >= *hi) {
      Problem(fmt::format("{}: key not below the next branch key at element {}", at, i));
    }
    prev = key;
    if (!p.is_leaf()) {
      // A child's keys end where the next sibling's begin, and the last child inherits hi. Under a
      // branch with keys a and m and hi t, the children get [a, m) and [m, t).
      std::optional<std::string_view> next = hi;
      if (i + 1 < n) {
        BranchEntry nb;
        if (ReadBranchEntry(p, i + 1, &nb)) next = nb.key;
      }
      WalkPage(be.child, where, depth + 1, key, next);
      continue;
    }
    if (!(le.flags & kBucketLeafFlag)) {
      ++stats_.keys;
      continue;
    }
    ++stats_.buckets;
    const std::string child = where + "/" + Printable(key);
    if (is_inline) Problem(child + ": nested bucket inside an inline bucket");
    if (le.value.size() < kBucketHeaderSize) {
      Problem(child + ": bucket value shorter than its header");
      continue;
    }
    const auto* v = reinterpret_cast<const uint8_t*>(le.value.data());
    BucketHeader h = DecodeBucketHeader(v);
    // A root of 0 means the bucket's node follows the header inside this value. Other roots are
    // pages with a key space of their own, hence no bounds.
    if (h.root != 0) {
      WalkPage(h.root, child, depth + 1, std::nullopt, std::nullopt);
      continue;
    }
    ++stats_.inline_buckets;
    // The inline node lies in the leaf that holds it, whose pages are already claimed, so it goes
    // straight to WalkElements without Mark.
    PageView inl{v + kBucketHeaderSize, le.value.size() - kBucketHeaderSize};
    const char* fault = CheckNodeHeader(inl.data, inl.span);
    if (fault == nullptr && !inl.is_leaf()) fault = "not a leaf";
    if (fault != nullptr) {
      Problem(child + " (inline): " + fault);
      continue;
    }
    // WalkPage tests the depth itself, but this path bypasses it and has to repeat the test.
    if (depth + 1 > kMaxDepth) {
      Problem(child + ": buckets nested too deep");
      continue;
    }
    stats_.depth = std::max(stats_.depth, depth + 1);
    WalkElements(inl, child, depth + 1, std::nullopt, std::nullopt, true);
  }
}

}  // namespace quenlow::kvfile::detail

namespace quenlow::kvfile {

std::vector<std::string> Check(Tx& tx) {
  detail::Walker w(tx);
  w.WalkAll();
  return w.problems();
}

// Damage does not make this fail: pages that could not be read or claimed are left out of the
// counts.
Stats CollectStats(Tx& tx) {
  detail::Walker w(tx);
  w.WalkAll();
  return w.stats();
}

}  // namespace quenlow::kvfile
