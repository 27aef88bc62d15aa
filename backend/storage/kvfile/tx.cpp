/*
 * Holds the state of one transaction from start to end: its copy of the meta, the mapping it
 * reads, the nodes it creates and the first fault it met. Top-level bucket calls go to a root
 * bucket built from the meta. Page reads record faults instead of throwing, and every ending
 * passes through Close, directly or from the committer.
 */
#include "backend/storage/kvfile/tx.h"

#include <string>

#include "backend/storage/kvfile/arena.h"
#include "backend/storage/kvfile/committer.h"
#include "backend/storage/kvfile/db.h"
#include "backend/storage/kvfile/freelist.h"
#include "backend/storage/kvfile/mapping.h"
#include "backend/storage/kvfile/node.h"

namespace quenlow::kvfile {

Tx::Tx(DB* db, bool writable, const detail::Meta& meta, std::shared_ptr<const detail::Mapping> map,
       uint64_t limit)
    : db_(db), writable_(writable), meta_(meta), map_(std::move(map)), limit_(limit) {
  root_.reset(new kvfile::Bucket(this, {meta.root, meta.sequence}, {}));
  if (writable_) arena_ = std::make_unique<detail::Arena>();
}

Tx::~Tx() {
  if (open_) {
    // Rollback refuses a managed transaction, so the flag must be cleared or the destructor would
    // leave it open.
    managed_ = false;
    (void)Rollback();
  }
}

Error Tx::CheckOpen() const { return open_ ? Error() : ErrTxClosed; }

detail::PageView Tx::Page(uint64_t id) {
  auto p = detail::LocatePage(map_->data(), limit_, meta_.page_size, meta_.hwm, id);
  if (!p.ok()) {
    Fail(p.error());
    return {};
  }
  // The header is checked only after LocatePage succeeds, as p has no data to read before that.
  if (const char* fault = detail::CheckNodeHeader(p->data, p->span)) {
    Fail(Wrapf("page " + std::to_string(id) + ": " + fault + ": %w", ErrInvalid));
    return {};
  }
  return *p;
}

const Error& Tx::Fail(Error e) {
  // Keeps the first fault, since later ones may merely follow from it.
  if (err_.ok()) err_ = std::move(e);
  return err_;
}

// Only a writable transaction has an arena, so a read-only one must not call this.
std::string_view Tx::Keep(std::string_view bytes) { return arena_->Copy(bytes); }

detail::Node* Tx::NewNode(kvfile::Bucket* bucket, detail::Node* parent, bool is_leaf) {
  // Nodes are held by pointer, so the raw pointers handed out survive growth of the vector.
  nodes_.push_back(std::make_unique<detail::Node>(bucket, parent, is_leaf));
  return nodes_.back().get();
}

void Tx::MarkUnbalanced(detail::Node* node) {
  // The flag keeps a node from entering the list twice.
  if (node->unbalanced) return;
  node->unbalanced = true;
  unbalanced_.push_back(node);
}

Error Tx::Free(uint64_t id, uint64_t n) { return db_->freelist_->Free(meta_.txid, id, n); }

kvfile::Bucket* Tx::Bucket(std::string_view name) { return root_->GetBucket(name); }

Result<kvfile::Bucket*> Tx::CreateBucket(std::string_view name) {
  return root_->CreateBucket(name);
}

Result<kvfile::Bucket*> Tx::CreateBucketIfNotExists(std::string_view name) {
  return root_->CreateBucketIfNotExists(name);
}

Error Tx::DeleteBucket(std::string_view name) { return root_->DeleteBucket(name); }

kvfile::Cursor Tx::Cursor() { return root_->Cursor(); }

Error Tx::ForEach(const std::function<Error(std::string_view name, kvfile::Bucket& bucket)>& fn) {
  kvfile::Cursor c = root_->Cursor();
  for (auto item = c.First(); item; item = c.Next()) {
    if (!item->is_bucket) continue;
    kvfile::Bucket* b = root_->GetBucket(item->key);
    if (b == nullptr)
      return !err_.ok() ? err_ : Wrapf("top-level bucket unreadable: %w", ErrInvalid);
    if (Error e = fn(item->key, *b); !e.ok()) return e;
  }
  // Not plain success: a fault recorded during the walk must reach the caller.
  return err_;
}

Error Tx::Commit() {
  if (!open_) return ErrTxClosed;
  if (managed_) return ErrManagedTx;
  if (!writable_) return ErrTxNotWritable;
  return detail::Committer(*this).Commit();
}

Error Tx::Rollback() {
  if (!open_) return ErrTxClosed;
  if (managed_) return ErrManagedTx;
  // Undoes this transaction's freelist changes by its id, before Close hands the transaction back
  // to the DB.
  if (writable_) db_->freelist_->Rollback(meta_.txid);
  Close();
  return {};
}

void Tx::Close() {
  if (!open_) return;
  // Cleared first, so a repeated Close or the destructor does not end the transaction twice.
  open_ = false;
  db_->EndTx(*this);
}

}  // namespace quenlow::kvfile
