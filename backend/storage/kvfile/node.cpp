/*
 * Turns page images into nodes that can be edited, and inodes back into images. Changes start at a
 * leaf through Put or Del; ChildAt brings in nodes on the way down, and SplitIfLarge passes growth
 * up through the parents. Each node keeps size equal to the bytes its image would take, and each
 * materialised child is linked both ways with its parent. Keys and values are views, so their
 * bytes must outlive the node.
 */
#include "backend/storage/kvfile/node.h"

#include <algorithm>

#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile::detail {

void Node::RecomputeSize() {
  size = kPageHeaderSize;
  for (const Inode& in : inodes) size += ElementBytes(in);
}

bool Node::Load(const PageView& page) {
  is_leaf = page.is_leaf();
  int n = page.count();
  inodes.resize(size_t(n));
  if (is_leaf) {
    LeafEntry e;
    for (int i = 0; i < n; ++i) {
      if (!ReadLeafEntry(page, i, &e)) return false;
      inodes[size_t(i)] = Inode{e.flags, 0, nullptr, e.key, e.value};
    }
  } else {
    BranchEntry e;
    for (int i = 0; i < n; ++i) {
      if (!ReadBranchEntry(page, i, &e)) return false;
      inodes[size_t(i)] = Inode{0, e.child, nullptr, e.key, {}};
    }
  }
  RecomputeSize();
  return true;
}

size_t Node::LowerBound(std::string_view key) const {
  auto it = std::lower_bound(inodes.begin(), inodes.end(), key,
                             [](const Inode& in, std::string_view k) { return in.key < k; });
  return size_t(it - inodes.begin());
}

void Node::Put(std::string_view key, std::string_view value, uint32_t flags) {
  size_t i = LowerBound(key);
  if (i < inodes.size() && inodes[i].key == key) {
    // The old element's bytes leave size before the value changes and the new ones are added at
    // the end: replacing 10 bytes with 30 raises size by 20.
    size -= ElementBytes(inodes[i]);
    inodes[i].value = value;
    inodes[i].flags = flags;
  } else {
    inodes.insert(inodes.begin() + long(i), Inode{flags, 0, nullptr, key, value});
  }
  size += ElementBytes(inodes[i]);
}

bool Node::Del(std::string_view key) {
  size_t i = LowerBound(key);
  if (i >= inodes.size() || inodes[i].key != key) return false;
  // Must precede the erase, which destroys the element being measured.
  size -= ElementBytes(inodes[i]);
  inodes.erase(inodes.begin() + long(i));
  bucket->tx()->MarkUnbalanced(this);
  return true;
}

int Node::IndexOf(const Node* child) const {
  // Compares pointers, so only a child already materialised can be found.
  for (size_t i = 0; i < inodes.size(); ++i) {
    if (inodes[i].child == child) return int(i);
  }
  return -1;
}

Node* Node::ChildAt(size_t i) {
  if (i >= inodes.size()) return nullptr;
  Inode& in = inodes[i];
  if (in.child != nullptr) return in.child;
  Tx* tx = bucket->tx();
  PageView page = tx->Page(in.pgid);
  if (!page.valid()) return nullptr;
  Node* n = tx->NewNode(bucket, this, page.is_leaf());
  if (!n->Load(page)) {
    tx->Fail(Wrapf("page " + std::to_string(in.pgid) + ": element past the page end: %w",
                   kvfile::ErrInvalid));
    return nullptr;
  }
  n->pgid = in.pgid;
  n->overflow = page.overflow();
  // Caches the node so later calls return this same one; a second copy of the page would miss
  // changes made to the first.
  in.child = n;
  return n;
}

void Node::SplitIfLarge() {
  const size_t page_size = bucket->tx()->page_size();
  // With 4096-byte pages a node may reach 16384 bytes first. Eight entries are the fewest that
  // leave four on each side.
  if (size <= 4 * page_size || inodes.size() < 8) return;
  // Halve by bytes, keeping at least four entries on each side.
  size_t mid = 0, acc = kPageHeaderSize;
  while (mid < inodes.size() - 4 && (mid < 4 || acc < size / 2)) acc += ElementBytes(inodes[mid++]);
  Tx* tx = bucket->tx();
  // A node its parent does not list cannot be split safely; commit will cut it to size.
  if (parent != nullptr && parent->IndexOf(this) < 0) return;
  // A root has no parent to hold the sibling's link, so the tree gains a level: a new branch
  // listing just this node becomes the bucket's root.
  if (parent == nullptr) {
    Node* root = tx->NewNode(bucket, nullptr, false);
    root->inodes.push_back(Inode{0, pgid, this, inodes[0].key, {}});
    root->RecomputeSize();
    parent = root;
    bucket->root_node_ = root;
  }
  Node* sibling = tx->NewNode(bucket, parent, is_leaf);
  sibling->inodes.assign(inodes.begin() + long(mid), inodes.end());
  inodes.resize(mid);
  // Children that moved must point to their new parent; otherwise IndexOf on the old one would
  // return -1 for them.
  for (Inode& in : sibling->inodes) {
    if (in.child != nullptr) in.child->parent = sibling;
  }
  RecomputeSize();
  sibling->RecomputeSize();
  int at = parent->IndexOf(this);
  // Page 0 because the sibling has not been written; the child pointer identifies it until then.
  Inode link{0, 0, sibling, sibling->inodes[0].key, {}};
  // Directly after this node, since the sibling holds the next higher keys.
  parent->inodes.insert(parent->inodes.begin() + at + 1, link);
  parent->size += Node::ElementBytes(link);
  parent->SplitIfLarge();
}

size_t ImageBytes(const Inode* begin, const Inode* end) {
  size_t n = kPageHeaderSize;
  for (const Inode* in = begin; in != end; ++in) n += Node::ElementBytes(*in);
  return n;
}

void WriteImage(const Inode* begin, const Inode* end, bool is_leaf, uint64_t id, uint32_t overflow,
                uint8_t* buf) {
  size_t count = size_t(end - begin);
  WritePageHeader(buf, id, is_leaf ? kLeafPage : kBranchPage, uint16_t(count), overflow);
  uint8_t* elem = buf + kPageHeaderSize;
  uint8_t* data = elem + count * kElementSize;
  for (const Inode* in = begin; in != end; ++in, elem += kElementSize) {
    // Offsets count from the element itself, not from the page. With two 16-byte elements the
    // first offset is 32; if its key and value take 5 bytes, the second is 32 + 5 - 16 = 21.
    uint32_t pos = uint32_t(data - elem);
    if (is_leaf) {
      Store32(elem, in->flags);
      Store32(elem + 4, pos);
      Store32(elem + 8, uint32_t(in->key.size()));
      Store32(elem + 12, uint32_t(in->value.size()));
    } else {
      Store32(elem, pos);
      Store32(elem + 4, uint32_t(in->key.size()));
      // Only pgid reaches the page, so a materialised child needs its page number in the inode
      // before this runs.
      Store64(elem + 8, in->pgid);
    }
    if (!in->key.empty()) std::memcpy(data, in->key.data(), in->key.size());
    data += in->key.size();
    if (is_leaf && !in->value.empty()) {
      std::memcpy(data, in->value.data(), in->value.size());
      data += in->value.size();
    }
  }
}

}  // namespace quenlow::kvfile::detail
