/*
 * Implements one B+tree of keys inside a transaction. Until something in the bucket changes,
 * root_node_ is null and lookups read committed pages; after that they go through a cursor that
 * sees the changed nodes. Writes locate the key, have the cursor supply the leaf as a node and
 * edit that node. Nested buckets are opened from their entry's value and kept in children_, so
 * later opens return the same object. Damage goes to the transaction through Fail, and CheckWrite
 * then refuses further writes.
 */
#include "backend/storage/kvfile/bucket.h"

#include <string>
#include <vector>

#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/node.h"
#include "backend/storage/kvfile/page_search.h"
#include "backend/storage/kvfile/tx.h"

namespace quenlow::kvfile {
namespace {

// Bounds both the nesting of buckets in DeleteBucketAt and the tree walks in FreePages, so that a
// cycle in a damaged file ends in an error instead of endless recursion.
constexpr int kMaxWalkDepth = 48;

// The value of a new, empty inline bucket: header and an empty leaf image.
std::string EmptyBucketValue() {
  std::string v(detail::kBucketHeaderSize + detail::kPageHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(v.data());
  // Root 0 marks the bucket as inline: OpenChild then looks for the leaf image directly behind
  // this header.
  detail::EncodeBucketHeader({0, 0}, p);
  detail::WritePageHeader(p + detail::kBucketHeaderSize, 0, detail::kLeafPage, 0, 0);
  return v;
}

}  // namespace

Bucket::Bucket(Tx* tx, detail::BucketHeader header, detail::PageView inline_page)
    : tx_(tx), header_(header), inline_page_(inline_page) {}

Bucket::~Bucket() = default;

bool Bucket::writable() const { return tx_->writable(); }

// The state of the transaction is tested before its recorded fault. That fault is an ok Error
// while nothing has gone wrong, so returning it also serves as success.
Error Bucket::CheckWrite() const {
  if (!tx_->open_) return ErrTxClosed;
  if (!tx_->writable_) return ErrTxNotWritable;
  return tx_->err_;
}

kvfile::Cursor Bucket::Cursor() { return kvfile::Cursor(this); }

std::optional<std::string_view> Bucket::Get(std::string_view key) {
  if (root_node_ == nullptr) return GetFromPages(key);
  kvfile::Cursor c(this);
  auto item = c.Locate(key);
  // Locate can stop at a different key when the wanted one is absent, hence the comparison.
  if (!item || item->is_bucket || item->key != key) return std::nullopt;
  return item->value;
}

std::optional<std::string_view> Bucket::GetFromPages(std::string_view key) {
  // A closed transaction answers "absent" without recording a fault.
  if (!tx_->open_) return std::nullopt;
  detail::PageView page = inline_page_.valid() ? inline_page_ : tx_->Page(header_.root);
  for (int depth = 1; page.valid(); ++depth) {
    detail::PagePosition pos;
    if (!detail::SearchPage(page, key, &pos)) {
      tx_->Fail(detail::ElementPastPageEnd(page.id()));
      return std::nullopt;
    }
    if (page.is_leaf()) {
      // The entry at the position is read and compared even after an exact match: in a damaged
      // page whose keys are out of order the search's match may lie elsewhere.
      if (pos.index >= page.count()) return std::nullopt;
      detail::LeafEntry e;
      if (!detail::ReadLeafEntry(page, pos.index, &e)) {
        tx_->Fail(detail::ElementPastPageEnd(page.id()));
        return std::nullopt;
      }
      if ((e.flags & detail::kBucketLeafFlag) != 0 || e.key != key) return std::nullopt;
      return e.value;
    }
    // Tested after the leaf case, with the root counted as depth 1: a leaf at depth kMaxTreeDepth
    // is still read, a branch there is a fault. This also ends a descent through pages that form a
    // loop.
    if (depth >= detail::kMaxTreeDepth) {
      tx_->Fail(detail::TreeTooDeep());
      return std::nullopt;
    }
    // A branch without entries has no child to follow, so no index would be valid below.
    if (page.count() == 0) {
      tx_->Fail(detail::EmptyBranch());
      return std::nullopt;
    }
    detail::BranchEntry e;
    if (!detail::ReadBranchEntry(page, detail::BranchChildIndex(pos), &e)) {
      tx_->Fail(detail::ElementPastPageEnd(page.id()));
      return std::nullopt;
    }
    page = tx_->Page(e.child);
  }
  // Reached only when a page view was invalid, at the root or at a child.
  return std::nullopt;
}

Error Bucket::ForEach(
    const std::function<Error(std::string_view key, std::string_view value, bool is_bucket)>& fn) {
  kvfile::Cursor c(this);
  for (auto item = c.First(); item; item = c.Next()) {
    if (Error e = fn(item->key, item->value, item->is_bucket); !e.ok()) return e;
  }
  // A fault ends the cursor's walk just as the last entry does; the transaction's error tells the
  // two apart.
  return tx_->err_;
}

kvfile::Bucket* Bucket::GetBucket(std::string_view name) {
  // Children already open come first, because their object may hold changes that the stored value
  // does not show yet. A second object for the same bucket would miss them.
  if (auto it = children_.find(name); it != children_.end()) return it->second.get();
  kvfile::Cursor c(this);
  auto item = c.Locate(name);
  if (!item || !item->is_bucket || item->key != name) return nullptr;
  return OpenChild(name, item->value);
}

// An inline child's page view points into value without a copy, so those bytes must outlive the
// child.
kvfile::Bucket* Bucket::OpenChild(std::string_view name, std::string_view value) {
  if (value.size() < detail::kBucketHeaderSize) {
    tx_->Fail(Wrapf("bucket value shorter than its header: %w", ErrInvalid));
    return nullptr;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  detail::BucketHeader h = detail::DecodeBucketHeader(p);
  detail::PageView inline_page;
  if (h.root == 0) {
    inline_page.data = p + detail::kBucketHeaderSize;
    inline_page.span = value.size() - detail::kBucketHeaderSize;
    // The image is checked once here, before lookups rely on its header. It has to be a leaf,
    // because an inline bucket has no further pages to branch to.
    const char* fault = detail::CheckNodeHeader(inline_page.data, inline_page.span);
    if (fault == nullptr && !inline_page.is_leaf()) fault = "not a leaf";
    if (fault != nullptr) {
      tx_->Fail(Wrapf(std::string("inline bucket: ") + fault + ": %w", ErrInvalid));
      return nullptr;
    }
  }
  // The constructor is private, so std::make_unique could not call it.
  auto child = std::unique_ptr<kvfile::Bucket>(new kvfile::Bucket(tx_, h, inline_page));
  kvfile::Bucket* raw = child.get();
  children_.emplace(std::string(name), std::move(child));
  return raw;
}

Result<detail::Node*> Bucket::RootNode() {
  if (root_node_ != nullptr) return root_node_;
  detail::PageView page = inline_page_;
  if (!page.valid()) {
    page = tx_->Page(header_.root);
    if (!page.valid()) return tx_->err_;
  }
  detail::Node* n = tx_->NewNode(this, nullptr, page.is_leaf());
  if (!n->Load(page)) {
    return tx_->Fail(Wrapf("root page: element past the page end: %w", ErrInvalid));
  }
  // A paged root remembers its page id and overflow count, so that FreePages can release the old
  // pages. An inline root has no page of its own to release.
  if (!inline_page_.valid()) {
    n->pgid = header_.root;
    n->overflow = page.overflow();
  }
  // Set only after a successful load; a failed one leaves the bucket reading from its pages.
  root_node_ = n;
  return n;
}

Error Bucket::Put(std::string_view key, std::string_view value) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  if (key.empty()) return ErrKeyRequired;
  if (key.size() > detail::kMaxKeySize) return ErrKeyTooLarge;
  if (value.size() > detail::kMaxValueSize) return ErrValueTooLarge;
  kvfile::Cursor c(this);
  auto item = c.Locate(key);
  // An empty result from Locate may mean a damaged page rather than an absent key, so the fault is
  // checked before anything is inserted.
  if (!tx_->err_.ok()) return tx_->err_;
  // Overwriting a nested bucket's entry would leave its pages with nothing leading to them.
  if (item && item->key == key && item->is_bucket) return ErrIncompatibleValue;
  // The cursor must already stand at the key: this asks for the leaf at its position, in a form
  // that can be edited.
  auto node = c.LeafNode();
  if (!node.ok()) return node.error();
  (*node)->Put(tx_->Keep(key), tx_->Keep(value), 0);
  (*node)->SplitIfLarge();
  return {};
}

Error Bucket::Delete(std::string_view key) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  kvfile::Cursor c(this);
  auto item = c.Locate(key);
  if (!tx_->err_.ok()) return tx_->err_;
  // An absent key returns before a node is requested, so deleting nothing changes nothing.
  if (!item || item->key != key) return {};
  if (item->is_bucket) return ErrIncompatibleValue;
  auto node = c.LeafNode();
  if (!node.ok()) return node.error();
  (*node)->Del(key);
  return {};
}

Result<kvfile::Bucket*> Bucket::CreateBucket(std::string_view name) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  if (name.empty()) return ErrBucketNameRequired;
  if (name.size() > detail::kMaxKeySize) return ErrKeyTooLarge;
  kvfile::Cursor c(this);
  auto item = c.Locate(name);
  if (!tx_->err_.ok()) return tx_->err_;
  if (item && item->key == name) return item->is_bucket ? ErrBucketExists : ErrIncompatibleValue;
  auto node = c.LeafNode();
  if (!node.ok()) return node.error();
  // The node gets the kept copy of the name. The temporary string from EmptyBucketValue also
  // passes through Keep, as it is destroyed at the end of its statement.
  std::string_view key = tx_->Keep(name);
  (*node)->Put(key, tx_->Keep(EmptyBucketValue()), detail::kBucketLeafFlag);
  (*node)->SplitIfLarge();
  // Looked up afresh after the possible split, which also registers the child in children_.
  kvfile::Bucket* child = GetBucket(key);
  if (child == nullptr)
    return !tx_->err_.ok() ? tx_->err_ : Wrapf("created bucket not found: %w", ErrInvalid);
  return child;
}

Result<kvfile::Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  if (name.empty()) return ErrBucketNameRequired;
  // A null result can also mean a damaged page or a plain value. The fault is returned below; the
  // plain value makes CreateBucket answer ErrIncompatibleValue.
  if (kvfile::Bucket* b = GetBucket(name)) return b;
  if (!tx_->err_.ok()) return tx_->err_;
  return CreateBucket(name);
}

Error Bucket::DeleteBucket(std::string_view name) { return DeleteBucketAt(name, 0); }

// Works from the inside out: nested buckets, then the child's own pages, then its entry here.
// Removing the entry first would lose the way to the pages that still have to be freed.
Error Bucket::DeleteBucketAt(std::string_view name, int depth) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  // Only a damaged file nests this deep (a bucket whose root leads back to an ancestor).
  if (depth > kMaxWalkDepth) return tx_->Fail(Wrapf("buckets nested too deep: %w", ErrInvalid));
  if (name.empty()) return ErrBucketNameRequired;
  {
    kvfile::Cursor c(this);
    auto item = c.Locate(name);
    if (!tx_->err_.ok()) return tx_->err_;
    if (!item || item->key != name) return ErrBucketNotFound;
    if (!item->is_bucket) return ErrIncompatibleValue;
  }
  kvfile::Bucket* child = GetBucket(name);
  if (child == nullptr)
    return !tx_->err_.ok() ? tx_->err_ : Wrapf("bucket to delete not found: %w", ErrInvalid);
  // Nested buckets go first, so that their pages are freed too.
  std::vector<std::string> nested;
  // Names are copied out before any deletion, because deleting would change the tree under this
  // cursor.
  kvfile::Cursor cc = child->Cursor();
  for (auto item = cc.First(); item; item = cc.Next()) {
    if (item->is_bucket) nested.emplace_back(item->key);
  }
  // A walk cut short by damage gives an incomplete list; going on would drop the bucket while some
  // nested ones still held pages.
  if (!tx_->err_.ok()) return tx_->err_;
  for (const std::string& n : nested) {
    if (Error e = child->DeleteBucketAt(n, depth + 1); !e.ok()) return e;
  }
  if (Error e = child->FreePages(); !e.ok()) return e;
  auto it = children_.find(name);
  // The object moves to the transaction instead of being destroyed, so pointers callers hold
  // remain valid. Leaving children_ also makes the name free for a new bucket.
  tx_->dropped_.push_back(std::move(it->second));
  children_.erase(it);

  kvfile::Cursor c(this);
  auto item = c.Locate(name);
  if (!item || item->key != name)
    return !tx_->err_.ok() ? tx_->err_ : Wrapf("deleted bucket entry vanished: %w", ErrInvalid);
  auto node = c.LeafNode();
  if (!node.ok()) return node.error();
  (*node)->Del(name);
  return {};
}

Error Bucket::FreePages() {
  // Pages of the committed state: walked from the page ids; changed parts: from the nodes.
  std::function<Error(uint64_t, int)> free_page = [&](uint64_t id, int depth) -> Error {
    if (depth > kMaxWalkDepth) return Wrapf("tree too deep: %w", ErrInvalid);
    detail::PageView p = tx_->Page(id);
    if (!p.valid()) return tx_->err_;
    // The run is the page plus its continuation pages: overflow 2 frees 3 pages.
    if (Error e = tx_->Free(id, uint64_t(p.overflow()) + 1); !e.ok()) return e;
    if (p.is_leaf()) return {};
    detail::BranchEntry be;
    for (int i = 0; i < p.count(); ++i) {
      if (!detail::ReadBranchEntry(p, i, &be)) return Wrapf("bad branch element: %w", ErrInvalid);
      if (Error e = free_page(be.child, depth + 1); !e.ok()) return e;
    }
    return {};
  };
  std::function<Error(detail::Node*, int)> free_node = [&](detail::Node* n, int depth) -> Error {
    if (depth > kMaxWalkDepth) return Wrapf("tree too deep: %w", ErrInvalid);
    // Zero means the node has no committed page. Clearing the id after the release keeps the same
    // pages from being freed twice.
    if (n->pgid != 0) {
      if (Error e = tx_->Free(n->pgid, uint64_t(n->overflow) + 1); !e.ok()) return e;
      n->pgid = 0;
    }
    if (n->is_leaf) return {};
    for (const detail::Inode& in : n->inodes) {
      // A child already loaded as a node is followed in memory, an untouched one by its page id; a
      // changed tree can mix both.
      Error e = in.child ? free_node(in.child, depth + 1) : free_page(in.pgid, depth + 1);
      if (!e.ok()) return e;
    }
    return {};
  };
  Error e;
  if (root_node_ != nullptr) {
    e = free_node(root_node_, 0);
  } else if (!inline_page_.valid() && header_.root != 0) {
    e = free_page(header_.root, 0);
  }
  // What is left reads as an empty bucket.
  static const uint8_t kEmptyLeaf[detail::kPageHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 0, 2};
  // The reset happens even if freeing failed; the error is still returned at the end.
  root_node_ = nullptr;
  header_.root = 0;
  inline_page_ = {kEmptyLeaf, sizeof kEmptyLeaf};
  dropped_ = true;
  return e;
}

Error Bucket::SetSequence(uint64_t value) {
  if (Error e = CheckWrite(); !e.ok()) return e;
  // A changed root node is what makes commit write the bucket back.
  auto n = RootNode();
  if (!n.ok()) return n.error();
  // Assigned only once the root node exists, so a failed call leaves the old sequence in place.
  header_.sequence = value;
  return {};
}

// A new bucket starts at 0, so its first call returns 1.
Result<uint64_t> Bucket::NextSequence() {
  if (Error e = SetSequence(header_.sequence + 1); !e.ok()) return e;
  return header_.sequence;
}

}  // namespace quenlow::kvfile
