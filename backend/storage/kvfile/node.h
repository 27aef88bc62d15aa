// Node: the in-memory copy of a branch or leaf page that a write transaction changes. Nodes are
// owned by their transaction and freed when it ends; pages of the committed state are read
// straight from the mapping and copied into a node only when something under them changes.
//
// Nodes that grow past a few pages are split at once (so bulk loads stay fast); commit splits
// them again to page size, merges underfilled ones and writes them out (see committer.h).
//
// Thread-safety: none; owned by one write transaction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile {
class Bucket;
class Tx;
}  // namespace quenlow::kvfile

namespace quenlow::kvfile::detail {

struct Node;

struct Inode {
  uint32_t flags = 0;     // leaf: kBucketLeafFlag for a nested bucket
  uint64_t pgid = 0;      // branch: the child's page (0 for a child not written yet)
  Node* child = nullptr;  // branch: the child's node once materialised; wins over pgid
  std::string_view key;
  std::string_view value;
};

struct Node {
  Node(kvfile::Bucket* b, Node* p, bool leaf) : bucket(b), parent(p), is_leaf(leaf) {}

  kvfile::Bucket* bucket;
  Node* parent;
  bool is_leaf;
  // Lost entries in this transaction: commit checks it for merging.
  bool unbalanced = false;
  // Merged into another node; ignored from then on.
  bool dead = false;
  // The page this node was read from and its overflow (pgid 0: a new node); freed when the node
  // is written or merged away.
  uint64_t pgid = 0;
  uint32_t overflow = 0;
  std::vector<Inode> inodes;
  // Bytes of the page image: header plus, per element, element, key and value.
  size_t size = kPageHeaderSize;

  static size_t ElementBytes(const Inode& in) {
    return kElementSize + in.key.size() + (in.value.size());
  }
  int min_keys() const { return is_leaf ? 1 : 2; }
  void RecomputeSize();

  // Fills the node from a branch or leaf image; false when an element reaches past it.
  bool Load(const PageView& page);
  // The first inode whose key is not less than key.
  size_t LowerBound(std::string_view key) const;
  // Leaf: stores value under key (replacing an existing entry).
  void Put(std::string_view key, std::string_view value, uint32_t flags);
  // Leaf: removes key; marks the node unbalanced. False when absent.
  bool Del(std::string_view key);
  // The position of child among this branch node's inodes, or -1.
  int IndexOf(const Node* child) const;
  // The node of child i, materialised from its page when needed; nullptr on a damaged page (the
  // fault is recorded in the transaction).
  Node* ChildAt(size_t i);
  // Splits the node in two (and its parent, upwards) while it is much larger than a page.
  void SplitIfLarge();
};

// Bytes of the image of inodes[begin, end).
size_t ImageBytes(const Inode* begin, const Inode* end);
// Writes the branch or leaf image of inodes[begin, end) into buf (zeroed, large enough).
void WriteImage(const Inode* begin, const Inode* end, bool is_leaf, uint64_t id, uint32_t overflow,
                uint8_t* buf);

}  // namespace quenlow::kvfile::detail
