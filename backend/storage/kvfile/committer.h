// Committer: turns a write transaction's changed nodes into pages and makes them durable.
//
// In order: merge the underfilled nodes that lost entries; write every changed bucket, nested
// ones first (inline when small enough), each node on newly allocated pages, split to page size,
// children before parents, freeing the pages they replace; write the freelist; grow the file;
// write the pages in ascending id order and flush; write the meta and flush.
//
// Thread-safety: runs inside the one open write transaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::kvfile {
class Bucket;
class DB;
class Tx;
}  // namespace quenlow::kvfile

namespace quenlow::kvfile::detail {

struct Node;

class Committer {
 public:
  explicit Committer(Tx& tx);
  // Commits and closes the transaction; on failure it is rolled back.
  Error Commit();

 private:
  struct PageRef {
    std::string_view key;
    uint64_t pgid;
  };
  struct Dirty {
    std::unique_ptr<uint8_t[]> buf;
    uint64_t npages;
  };

  Error Prepare();
  Error Rebalance(Node* n);
  Error SpillChildren(kvfile::Bucket* b, int depth);
  Error SpillTree(kvfile::Bucket* b);
  Result<std::vector<PageRef>> WriteNode(Node* n, int depth);
  Error FreeNodePage(Node* n);
  Result<uint64_t> Allocate(uint64_t npages);
  uint8_t* NewDirty(uint64_t id, uint64_t npages);
  Error WriteFreelist();
  Error WritePages();
  Error WriteMeta();

  Tx& tx_;
  DB& db_;
  const uint64_t page_size_;
  std::map<uint64_t, Dirty> dirty_;
};

}  // namespace quenlow::kvfile::detail
