// Walker: visits every page of a snapshot (all buckets, the freelist, the metas), noting what
// each page is used for, the problems met and the page statistics. Used at opening (to find the
// free pages of a file kept without a freelist) and by Check and CollectStats.
//
// Thread-safety: as for the transaction it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage/kvfile/check.h"
#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile::detail {

class Walker {
 public:
  explicit Walker(Tx& tx);

  // Marks every page the buckets use; the first problem found is returned as an error.
  Error MarkTreePages(std::vector<bool>* used);
  // Walks the metas, the buckets and the freelist.
  void WalkAll();

  const std::vector<std::string>& problems() const { return problems_; }
  const Stats& stats() const { return stats_; }

 private:
  enum Use : uint8_t { kUnused, kMeta, kTree, kFreelistOwn, kFree };

  void Problem(std::string text) { problems_.push_back(std::move(text)); }
  // Records pages [id, id+n) as used for use; false (and a problem) when one is already used.
  bool Mark(uint64_t id, uint64_t n, Use use, const std::string& where);
  void WalkPage(uint64_t id, const std::string& where, uint64_t depth,
                std::optional<std::string_view> lo, std::optional<std::string_view> hi);
  void WalkElements(const PageView& p, const std::string& where, uint64_t depth,
                    std::optional<std::string_view> lo, std::optional<std::string_view> hi,
                    bool is_inline);
  void WalkFreelist();

  Tx& tx_;
  const uint8_t* base_;
  uint64_t limit_;
  Meta meta_;
  std::vector<uint8_t> use_;
  std::vector<std::string> problems_;
  Stats stats_;
};

}  // namespace quenlow::kvfile::detail
