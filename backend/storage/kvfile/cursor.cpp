/*
 * Walks a bucket's tree with a stack of levels from the root to a leaf, where a level is either a
 * page of the snapshot or a node changed by the transaction. Seeks and the moves to either end
 * rebuild the stack from the root; Next and Prev climb to the nearest level with a neighbour and
 * descend again. Damage met on the way is recorded in the transaction and the move returns
 * nothing, so callers must look at the transaction's error to tell damage from the end. Deleting
 * first turns the path into nodes.
 */
#include "backend/storage/kvfile/cursor.h"

#include <string>

#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/node.h"
#include "backend/storage/kvfile/page_search.h"
#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile {
namespace {

// The raw value of a nested bucket is its encoded header, perhaps with an inline page. The public
// moves hide it, while Locate and SeekRaw keep it for internal callers.
std::optional<Item> Strip(std::optional<Item> item) {
  if (item && item->is_bucket) item->value = {};
  return item;
}

}  // namespace

// The node wins when both are set: LeafNode fills in node without clearing page, which then shows
// the state before the change.
int Cursor::Ref::count() const { return node ? int(node->inodes.size()) : page.count(); }
bool Cursor::Ref::is_leaf() const { return node ? node->is_leaf : page.is_leaf(); }

bool Cursor::PushRoot() {
  depth_ = 0;
  after_delete_ = false;
  Bucket* b = bucket_;
  if (!b->tx_->open_) return false;
  Ref r;
  // The order matters: a root node carries this transaction's changes and hides both stored forms.
  // On failure depth_ stays 0, which the other methods read as not positioned.
  if (b->root_node_ != nullptr) {
    r.node = b->root_node_;
  } else if (b->inline_page_.valid()) {
    r.page = b->inline_page_;
  } else {
    r.page = b->tx_->Page(b->header_.root);
    if (!r.page.valid()) return false;
  }
  stack_[depth_++] = r;
  return true;
}

bool Cursor::PushChild(const Ref& parent) {
  Tx* tx = bucket_->tx_;
  // The stack is a fixed array, so this check keeps a cyclic or overlong path inside it. It also
  // means that parent, a reference into the array, stays valid when the new level is stored.
  if (depth_ >= detail::kMaxTreeDepth) {
    tx->Fail(detail::TreeTooDeep());
    return false;
  }
  if (parent.index < 0 || parent.index >= parent.count()) {
    tx->Fail(detail::EmptyBranch());
    return false;
  }
  Ref r;
  if (parent.node != nullptr) {
    const detail::Inode& in = parent.node->inodes[size_t(parent.index)];
    // A changed branch may still point at unchanged children, so nodes and pages can mix along one
    // path.
    if (in.child != nullptr) {
      r.node = in.child;
    } else {
      r.page = tx->Page(in.pgid);
    }
  } else {
    detail::BranchEntry e;
    if (!detail::ReadBranchEntry(parent.page, parent.index, &e)) {
      tx->Fail(detail::ElementPastPageEnd(parent.page.id()));
      return false;
    }
    r.page = tx->Page(e.child);
  }
  if (r.node == nullptr && !r.page.valid()) return false;
  stack_[depth_++] = r;
  return true;
}

bool Cursor::DescendFirst() {
  while (!top().is_leaf()) {
    if (!PushChild(top())) return false;
    top().index = 0;
  }
  return true;
}

bool Cursor::DescendLast() {
  while (!top().is_leaf()) {
    if (!PushChild(top())) return false;
    top().index = top().count() > 0 ? top().count() - 1 : 0;
  }
  return true;
}

std::optional<Item> Cursor::Current() {
  if (depth_ == 0) return std::nullopt;
  const Ref& r = top();
  // The index may equal the count after a seek past the last key or a step past the end; both give
  // no entry.
  if (!r.is_leaf() || r.index < 0 || r.index >= r.count()) return std::nullopt;
  Item item;
  if (r.node != nullptr) {
    const detail::Inode& in = r.node->inodes[size_t(r.index)];
    item.key = in.key;
    item.value = in.value;
    item.is_bucket = (in.flags & detail::kBucketLeafFlag) != 0;
  } else {
    detail::LeafEntry e;
    if (!detail::ReadLeafEntry(r.page, r.index, &e)) {
      bucket_->tx_->Fail(detail::ElementPastPageEnd(r.page.id()));
      return std::nullopt;
    }
    item.key = e.key;
    item.value = e.value;
    item.is_bucket = (e.flags & detail::kBucketLeafFlag) != 0;
  }
  return item;
}

// Finds the deepest level that can still move, shifts it by one and descends along the near edge.
// From the last entry of a leaf under child 0, a forward step selects child 1 and lands on its
// first entry. Stepping back from the very first entry leaves the path unchanged.
std::optional<Item> Cursor::Step(bool forward) {
  for (;;) {
    int i = depth_ - 1;
    if (forward) {
      while (i >= 0 && stack_[i].index >= stack_[i].count() - 1) --i;
    } else {
      while (i >= 0 && stack_[i].index <= 0) --i;
    }
    if (i < 0) {
      // Past the end: park past the last entry so that Prev comes back to it.
      if (forward && depth_ > 0) top().index = top().count();
      return std::nullopt;
    }
    stack_[i].index += forward ? 1 : -1;
    depth_ = i + 1;
    if (!(forward ? DescendFirst() : DescendLast())) return std::nullopt;
    // Deletes can leave an empty leaf in the tree until the commit removes it, so the walk goes on
    // past it.
    if (top().count() == 0) continue;
    return Current();
  }
}

std::optional<Item> Cursor::First() {
  if (!PushRoot()) return std::nullopt;
  stack_[0].index = 0;
  if (!DescendFirst()) return std::nullopt;
  if (top().count() == 0) return Strip(Step(true));
  return Strip(Current());
}

std::optional<Item> Cursor::Last() {
  if (!PushRoot()) return std::nullopt;
  stack_[0].index = stack_[0].count() > 0 ? stack_[0].count() - 1 : 0;
  if (!DescendLast()) return std::nullopt;
  if (top().count() == 0) return Strip(Step(false));
  return Strip(Current());
}

std::optional<Item> Cursor::Next() {
  if (depth_ == 0 || !bucket_->tx_->open_) return std::nullopt;
  if (after_delete_) {
    after_delete_ = false;
    // With a, b, c and the cursor on b, Delete leaves a, c and index 1, so c is returned without
    // moving. If b was the last in its leaf, the ordinary step finds the next leaf.
    if (top().index < top().count()) return Strip(Current());
  }
  return Strip(Step(true));
}

std::optional<Item> Cursor::Prev() {
  // No special case is needed backwards, as the entry before the deleted one is still one index
  // lower.
  after_delete_ = false;
  if (depth_ == 0 || !bucket_->tx_->open_) return std::nullopt;
  return Strip(Step(false));
}

std::optional<Item> Cursor::Seek(std::string_view key) { return Strip(SeekRaw(key)); }

std::optional<Item> Cursor::SeekRaw(std::string_view key) {
  // A key between two leaves lands past the end of the left one. With leaves a, c and m, p,
  // seeking d gives index 2 in the first, and the step moves on to m.
  if (!Locate(key) && depth_ > 0 && top().index >= top().count()) return Step(true);
  return Current();
}

std::optional<Item> Cursor::Locate(std::string_view key) {
  if (!PushRoot()) return std::nullopt;
  for (;;) {
    Ref& r = top();
    detail::PagePosition pos;
    if (r.node != nullptr) {
      pos.index = int(r.node->LowerBound(key));
      pos.exact = pos.index < r.count() && r.node->inodes[size_t(pos.index)].key == key;
    } else if (!detail::SearchPage(r.page, key, &pos)) {
      bucket_->tx_->Fail(detail::ElementPastPageEnd(r.page.id()));
      return std::nullopt;
    }
    if (r.is_leaf()) {
      // May equal the count, which is the place to insert a key greater than all others in this
      // leaf.
      r.index = pos.index;
      break;
    }
    r.index = detail::BranchChildIndex(pos);
    if (!PushChild(r)) return std::nullopt;
  }
  return Current();
}

Result<detail::Node*> Cursor::LeafNode() {
  Tx* tx = bucket_->tx_;
  if (depth_ == 0)
    return !tx->err_.ok() ? tx->err_ : Wrapf("cursor not positioned: %w", ErrInvalid);
  if (top().node != nullptr && top().is_leaf()) return top().node;
  auto n = bucket_->RootNode();
  if (!n.ok()) return n.error();
  detail::Node* node = *n;
  stack_[0].node = node;
  // The recorded indexes are followed again through nodes, which works because the path has not
  // moved since it was read from the pages.
  for (int i = 0; i + 1 < depth_; ++i) {
    node = node->ChildAt(size_t(stack_[i].index));
    if (node == nullptr)
      return !tx->err_.ok() ? tx->err_ : Wrapf("path to leaf lost: %w", ErrInvalid);
    // From now on the path reads the copies, so the cursor sees its own changes.
    stack_[i + 1].node = node;
  }
  if (!node->is_leaf) return tx->Fail(Wrapf("leaf level holds a branch: %w", ErrInvalid));
  return node;
}

Error Cursor::Delete() {
  if (Error e = bucket_->CheckWrite(); !e.ok()) return e;
  auto item = Current();
  // With nothing under the cursor the result is the transaction's own error, which is ok if none
  // was recorded.
  if (!item) return bucket_->tx_->err_;
  if (item->is_bucket) return ErrIncompatibleValue;
  auto node = LeafNode();
  if (!node.ok()) return node.error();
  (*node)->Del(item->key);
  // The entry that followed now sits under the cursor; Next must not skip it.
  after_delete_ = true;
  return {};
}

}  // namespace quenlow::kvfile
