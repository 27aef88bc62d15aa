/*
 * Takes a write transaction's changed nodes from memory to disk while the previous state stays in
 * force until the last write. Prepare reshapes the nodes, encodes them into buffers kept in
 * dirty_, and raises the transaction's high water mark when the freelist has no run to offer.
 * WritePages then sends dirty_ to the file and WriteMeta the meta that names the new root and
 * freelist. The order carries the guarantee: the meta may describe only pages already handed to
 * Sync, so a failure before it leaves the earlier meta pointing at its own tree.
 */
#include "backend/storage/kvfile/committer.h"

#include <sys/uio.h>

#include <climits>
#include <string>

#include "backend/storage/kvfile/arena.h"
#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/freelist.h"
#include "backend/storage/kvfile/mapping.h"
#include "backend/storage/kvfile/node.h"
#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile::detail {
namespace {

constexpr double kFillPercent = 0.5;
// Bounds both the nesting of buckets and the height of a tree, counted from 0, so depth 49 is
// refused. A cycle in the data ends in an error instead of endless recursion.
constexpr int kMaxDepth = 48;

// The text becomes part of the format string, so it must hold no percent sign of its own. Wrapping
// ErrInvalid lets callers test for it with Is.
Error Fault(const std::string& what) { return Wrapf(what + ": %w", ErrInvalid); }

}  // namespace

Committer::Committer(Tx& tx) : tx_(tx), db_(*tx.db_), page_size_(tx.meta_.page_size) {}

Error Committer::Commit() {
  Error e = Prepare();
  if (e.ok()) e = WritePages();
  if (!e.ok()) {
    db_.freelist_->Rollback(tx_.meta_.txid);
    tx_.Close();
    return e;
  }
  // Once the meta write has begun, a failure does not tell which meta the disk holds. The database
  // is therefore marked poisoned as well as rolled back, unlike a failure in the steps above.
  if (!(e = WriteMeta()).ok()) {
    {
      sync::WriterLock lk(db_.mu_);
      db_.poisoned_ = Wrapf("an earlier commit failed while writing its meta: %w", e);
    }
    db_.freelist_->Rollback(tx_.meta_.txid);
    tx_.Close();
    return e;
  }
  db_.freelist_->Committed();
  db_.Publish(tx_.meta_);
  tx_.Close();
  return {};
}

Error Committer::Prepare() {
  if (!tx_.err_.ok()) return tx_.err_;
  for (size_t i = 0; i < tx_.unbalanced_.size(); ++i) {
    if (Error e = Rebalance(tx_.unbalanced_[i]); !e.ok()) return e;
  }
  kvfile::Bucket* root = tx_.root_.get();
  // Nested buckets go first because writing one changes a leaf of its parent; the root tree can be
  // laid out only when those changes are in.
  if (Error e = SpillChildren(root, 0); !e.ok()) return e;
  if (Error e = SpillTree(root); !e.ok()) return e;
  if (!tx_.err_.ok()) return tx_.err_;
  tx_.meta_.root = root->header_.root;
  tx_.meta_.sequence = root->header_.sequence;
  if (Error e = WriteFreelist(); !e.ok()) return e;
  // Read after WriteFreelist, whose own allocation may still raise the high water mark. With a
  // mark of 20 and 4096-byte pages, 81920 bytes are needed.
  const uint64_t needed = tx_.meta_.hwm * page_size_;
  if (Error e = db_.Remap(needed); !e.ok()) return e;
  return db_.Grow(needed);
}

Error Committer::FreeNodePage(Node* n) {
  // Page id 0 means that the node has no page in the file. Resetting the id after the free makes a
  // second call harmless, which matters since both Rebalance and WriteNode come here.
  if (n->pgid == 0) return {};
  Error e = tx_.Free(n->pgid, uint64_t(n->overflow) + 1);
  n->pgid = 0;
  return e;
}

Error Committer::Rebalance(Node* n) {
  if (!n->unbalanced || n->dead || n->bucket->dropped_) return {};
  n->unbalanced = false;
  // A node is left alone when it is over a quarter page and also has more than its minimum of
  // entries; with 4096-byte pages that means over 1024 bytes. Failing either test leads to a
  // merge.
  if (n->size > page_size_ / 4 && int(n->inodes.size()) > n->min_keys()) return {};

  Node* parent = n->parent;
  if (parent == nullptr) {
    // A root branch with a single child hands its place to that child.
    if (n->is_leaf || n->inodes.size() != 1) return {};
    Node* child = n->ChildAt(0);
    if (child == nullptr) return tx_.err_;
    // The child's contents move into n, so pointers to the root node stay good. The grandchildren
    // must then be pointed at n, and the child marked dead so that a later entry for it in the
    // unbalanced list is skipped.
    n->is_leaf = child->is_leaf;
    n->inodes = std::move(child->inodes);
    n->size = child->size;
    for (Inode& in : n->inodes) {
      if (in.child != nullptr) in.child->parent = n;
    }
    child->dead = true;
    if (Error e = FreeNodePage(child); !e.ok()) return e;
    // The new contents may again be a branch with one child, so the same node is examined once
    // more until the chain has collapsed.
    n->unbalanced = true;
    return Rebalance(n);
  }

  int at = parent->IndexOf(n);
  if (at < 0) return Fault("node missing from its parent");
  auto unlink = [&](int i) {
    parent->size -= Node::ElementBytes(parent->inodes[size_t(i)]);
    parent->inodes.erase(parent->inodes.begin() + i);
  };
  // An empty node is dropped without looking for a neighbour, as there is nothing to move.
  if (n->inodes.empty()) {
    unlink(at);
    n->dead = true;
    if (Error e = FreeNodePage(n); !e.ok()) return e;
  } else if (parent->inodes.size() >= 2) {
    // Merge with a neighbour: the next one for the first child, else the previous one.
    Node* into = n;
    // In both cases the right-hand node of the pair is emptied into the left one. The parent entry
    // that remains thus carries the lower key and still covers the merged range.
    Node* from = nullptr;
    int from_at;
    if (at == 0) {
      from = parent->ChildAt(1);
      from_at = 1;
    } else {
      into = parent->ChildAt(size_t(at - 1));
      from = n;
      from_at = at;
    }
    if (into == nullptr || from == nullptr)
      return !tx_.err_.ok() ? tx_.err_ : Fault("missing child");
    if (into->is_leaf != from->is_leaf) return Fault("siblings of different kinds");
    for (Inode& in : from->inodes) {
      if (in.child != nullptr) in.child->parent = into;
    }
    into->inodes.insert(into->inodes.end(), from->inodes.begin(), from->inodes.end());
    // Both sizes include a page header and the merged node has one, so one is taken off. The
    // result may exceed a page; WriteNode cuts it again.
    into->size += from->size - kPageHeaderSize;
    from->inodes.clear();
    from->dead = true;
    unlink(from_at);
    if (Error e = FreeNodePage(from); !e.ok()) return e;
  }
  // The parent may have lost an entry and be underfilled in turn, so the check climbs until a node
  // is large enough or the root is reached.
  parent->unbalanced = true;
  return Rebalance(parent);
}

Error Committer::SpillChildren(kvfile::Bucket* b, int depth) {
  if (depth > kMaxDepth) return Fault("buckets nested too deep");
  for (auto& [name, child_ptr] : b->children_) {
    kvfile::Bucket* child = child_ptr.get();
    if (Error e = SpillChildren(child, depth + 1); !e.ok()) return e;
    // Read after the recursion, because storing a grandchild's header may have just given this
    // bucket a root node. A null root means that there is no tree to write here.
    Node* root = child->root_node_;
    if (root == nullptr) continue;

    // An inline bucket is a single leaf of at most a quarter page, with no bucket inside it. Its
    // value in the parent is the header followed by the leaf image, and root 0 marks it.
    bool inlineable = root->is_leaf && root->size <= page_size_ / 4;
    for (size_t i = 0; inlineable && i < root->inodes.size(); ++i) {
      if (root->inodes[i].flags & kBucketLeafFlag) inlineable = false;
    }
    std::string_view value;
    if (inlineable) {
      if (Error e = FreeNodePage(root); !e.ok()) return e;
      child->header_.root = 0;
      size_t n = kBucketHeaderSize + root->size;
      auto* buf = reinterpret_cast<uint8_t*>(tx_.arena_->Allocate(n));
      EncodeBucketHeader(child->header_, buf);
      WriteImage(root->inodes.data(), root->inodes.data() + root->inodes.size(), true, 0, 0,
                 buf + kBucketHeaderSize);
      value = {reinterpret_cast<const char*>(buf), n};
    } else {
      // SpillTree sets header_.root, so the header can be encoded only afterwards.
      if (Error e = SpillTree(child); !e.ok()) return e;
      auto* buf = reinterpret_cast<uint8_t*>(tx_.arena_->Allocate(kBucketHeaderSize));
      EncodeBucketHeader(child->header_, buf);
      value = {reinterpret_cast<const char*>(buf), kBucketHeaderSize};
    }

    // Locate may land on the next larger key, hence the comparison with name. LeafNode then turns
    // the path into nodes, so the new value is written along with the parent bucket.
    kvfile::Cursor c(b);
    auto item = c.Locate(name);
    if (!item || item->key != name || !item->is_bucket) {
      return !tx_.err_.ok() ? tx_.err_ : Fault("nested bucket missing from its parent");
    }
    auto leaf = c.LeafNode();
    if (!leaf.ok()) return leaf.error();
    (*leaf)->Put(item->key, value, kBucketLeafFlag);
  }
  return {};
}

Error Committer::SpillTree(kvfile::Bucket* b) {
  if (b->root_node_ == nullptr) return {};
  auto refs = WriteNode(b->root_node_, 0);
  if (!refs.ok()) return refs.error();
  // Several pages need a branch above them, which may itself be cut. Each page takes at least two
  // entries, so the list at least halves per round and ends at one page.
  while (refs->size() > 1) {
    Node* parent = tx_.NewNode(b, nullptr, false);
    for (const PageRef& r : *refs) parent->inodes.push_back(Inode{0, r.pgid, nullptr, r.key, {}});
    parent->RecomputeSize();
    refs = WriteNode(parent, 0);
    if (!refs.ok()) return refs.error();
  }
  b->header_.root = (*refs)[0].pgid;
  b->root_node_ = nullptr;
  return {};
}

Result<std::vector<Committer::PageRef>> Committer::WriteNode(Node* n, int depth) {
  if (depth > kMaxDepth) return Fault("tree too deep");
  if (!n->is_leaf) {
    std::vector<Inode> out;
    out.reserve(n->inodes.size());
    for (const Inode& in : n->inodes) {
      // A child that was never turned into a node keeps its page and its entry. A changed child
      // may come back as several pages, each entered under its first key.
      if (in.child == nullptr) {
        out.push_back(in);
        continue;
      }
      auto refs = WriteNode(in.child, depth + 1);
      if (!refs.ok()) return refs.error();
      for (const PageRef& r : *refs) out.push_back(Inode{0, r.pgid, nullptr, r.key, {}});
    }
    n->inodes = std::move(out);
    // Only a damaged tree leaves a branch without children; keep the file readable.
    if (n->inodes.empty()) n->is_leaf = true;
    n->RecomputeSize();
  }
  if (Error e = FreeNodePage(n); !e.ok()) return e;

  // Cut into pages: once the node is larger than a page and has more than four entries, the
  // first page takes entries while it stays within the fill threshold (at least two, leaving at
  // least three), and the rest is cut again the same way.
  std::vector<PageRef> refs;
  const Inode* first = n->inodes.data();
  size_t start = 0;
  const size_t end = n->inodes.size();
  size_t remaining = n->size;
  const auto threshold = size_t(double(page_size_) * kFillPercent);
  for (;;) {
    size_t count = end - start, take = count;
    // With 4096-byte pages, a 16-byte header and ten entries of 500 bytes, the node has 5016 bytes
    // and the threshold is 2048. Four entries bring sz to 2016 and a fifth would pass the limit,
    // so four are taken. The remaining 3016 bytes fit one page, and the other six go together.
    if (count > 4 && remaining > page_size_) {
      size_t k = 0, sz = kPageHeaderSize;
      while (k < count - 3 && (k < 2 || sz + Node::ElementBytes(first[start + k]) <= threshold)) {
        sz += Node::ElementBytes(first[start + k]);
        ++k;
      }
      take = k;
      remaining -= sz - kPageHeaderSize;
    }
    const Inode* b = first + start;
    const Inode* e = b + take;
    size_t bytes = ImageBytes(b, e);
    // Rounds up: 5000 bytes on 4096-byte pages take 2 pages, recorded as 1 overflow page. An entry
    // larger than a page is stored this way.
    uint64_t npages = (bytes + page_size_ - 1) / page_size_;
    if (npages - 1 > UINT32_MAX) return Fault("node too large");
    auto id = Allocate(npages);
    if (!id.ok()) return id.error();
    WriteImage(b, e, n->is_leaf, *id, uint32_t(npages - 1), NewDirty(*id, npages));
    // An empty node still gets one page, under an empty key, because the loop body runs before its
    // end test.
    refs.push_back(PageRef{take > 0 ? b->key : std::string_view(), *id});
    start += take;
    if (start >= end) break;
  }
  return refs;
}

Result<uint64_t> Committer::Allocate(uint64_t npages) {
  uint64_t id = db_.freelist_->Allocate(npages);
  // Id 0 can stand for no run found, since page 0 holds a meta. Otherwise the pages come from the
  // end: at mark 20, a request for 3 yields 20 to 22 and moves the mark to 23.
  if (id != 0) return id;
  id = tx_.meta_.hwm;
  tx_.meta_.hwm += npages;
  return id;
}

uint8_t* Committer::NewDirty(uint64_t id, uint64_t npages) {
  // make_unique zeroes the buffer, so bytes that the image does not fill are written as zeros. The
  // pointer survives the move, which hands over the same allocation.
  Dirty d{std::make_unique<uint8_t[]>(npages * page_size_), npages};
  uint8_t* p = d.buf.get();
  dirty_[id] = std::move(d);
  return p;
}

Error Committer::WriteFreelist() {
  Freelist& fl = *db_.freelist_;
  // The old freelist's pages are freed before the new list is measured, so that they are counted
  // in it.
  if (tx_.meta_.freelist != kNoFreelist) {
    auto old = LocatePage(tx_.map_->data(), tx_.limit_, tx_.meta_.page_size, tx_.meta_.hwm,
                          tx_.meta_.freelist);
    if (!old.ok()) return old.error();
    if (Error e = tx_.Free(tx_.meta_.freelist, uint64_t(old->overflow()) + 1); !e.ok()) return e;
  }
  // Allocating can only shrink the list, so a size taken before it is enough.
  uint64_t npages = (fl.PageBytes() + page_size_ - 1) / page_size_;
  auto id = Allocate(npages);
  if (!id.ok()) return id.error();
  // Written after Allocate, so the list is stored as it stands once its own pages have been taken.
  fl.Write(NewDirty(*id, npages), *id, uint32_t(npages - 1));
  tx_.meta_.freelist = *id;
  return {};
}

Error Committer::WritePages() {
  const char* path = db_.path_.c_str();
  auto it = dirty_.begin();
  while (it != dirty_.end()) {
    // One positioned write per run of consecutive pages.
    std::vector<iovec> iov;
    uint64_t start = it->first, next = it->first;
    // The map is ordered by id, so a run goes on while the next id equals the end of the last
    // buffer: page 5 with 2 pages is followed by 7. IOV_MAX is the most buffers one call accepts.
    while (it != dirty_.end() && it->first == next && iov.size() < IOV_MAX) {
      iov.push_back(iovec{it->second.buf.get(), it->second.npages * page_size_});
      next += it->second.npages;
      ++it;
    }
    uint64_t offset = start * page_size_;
    size_t i = 0;
    while (i < iov.size()) {
      ssize_t w = pwritev(db_.fd_, iov.data() + i, int(iov.size() - i), off_t(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::Os(errno, "write", path);
      }
      offset += uint64_t(w);
      // A short write is resumed where it stopped. For buffers of 4096 and 8192 bytes and 6000
      // written, the first is done and the second advances by 1904, leaving 6288.
      auto left = size_t(w);
      while (i < iov.size() && left >= iov[i].iov_len) left -= iov[i++].iov_len;
      if (left > 0) {
        iov[i].iov_base = static_cast<uint8_t*>(iov[i].iov_base) + left;
        iov[i].iov_len -= left;
      }
    }
  }
  return db_.Sync();
}

Error Committer::WriteMeta() {
  std::vector<uint8_t> page(page_size_, 0);
  // Consecutive transactions alternate between pages 0 and 1: transaction 7 writes page 1 and
  // leaves the meta of 6 on page 0. A torn write therefore damages one of the two.
  const uint64_t slot = tx_.meta_.txid % 2;
  EncodeMetaPage(tx_.meta_, slot, page.data());
  if (Error e = PWriteAll(db_.fd_, page.data(), page.size(), slot * page_size_, db_.path_.c_str());
      !e.ok()) {
    return e;
  }
  return db_.Sync();
}

}  // namespace quenlow::kvfile::detail
