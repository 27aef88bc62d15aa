// Tx: one transaction on a DB. A read-only transaction sees the state of the last commit before
// it began, for as long as it lives, and copies no page. A read-write transaction (one at a time
// per DB) changes in-memory copies that Commit writes to newly allocated pages and makes durable
// by writing the meta last; Rollback, or destroying an unfinished Tx, discards them.
//
// Buckets, cursors and views obtained from a transaction are valid until it ends. A read that
// meets a damaged page records the fault (err()); Commit then refuses, and View/Update return it.
//
// Thread-safety: a Tx belongs to one thread at a time; different transactions may run on
// different threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/cursor.h"
#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile {

class DB;
namespace detail {
struct Node;
class Mapping;
class Arena;
class Committer;
class Walker;
}  // namespace detail

class Tx {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  // Rolls back a transaction that was neither committed nor rolled back.
  ~Tx();

  // The snapshot's transaction id; for a write transaction, the id its commit will carry.
  uint64_t id() const { return meta_.txid; }
  bool writable() const { return writable_; }
  DB* db() const { return db_; }
  uint32_t page_size() const { return meta_.page_size; }
  // Bytes in use by the snapshot (high water mark times page size).
  uint64_t size() const { return meta_.hwm * meta_.page_size; }
  // The first structural fault met by a read in this transaction; success when none.
  const Error& err() const { return err_; }

  // Top-level buckets; the same contracts as the Bucket operations of the same names.
  kvfile::Bucket* Bucket(std::string_view name);
  Result<kvfile::Bucket*> CreateBucket(std::string_view name);
  Result<kvfile::Bucket*> CreateBucketIfNotExists(std::string_view name);
  Error DeleteBucket(std::string_view name);
  // Walks the names of the top-level buckets.
  kvfile::Cursor Cursor();
  // Calls fn for every top-level bucket in name order until it returns an error.
  Error ForEach(const std::function<Error(std::string_view name, kvfile::Bucket& bucket)>& fn);

  // Writes the changes and makes them durable. The transaction is closed afterwards whatever the
  // outcome; on failure the file still holds the previous state.
  Error Commit();
  // Ends the transaction without changes.
  Error Rollback();

 private:
  friend class DB;
  friend class kvfile::Bucket;
  friend class kvfile::Cursor;
  friend class detail::Committer;
  friend class detail::Walker;
  friend struct detail::Node;

  Tx(DB* db, bool writable, const detail::Meta& meta, std::shared_ptr<const detail::Mapping> map,
     uint64_t limit);

  Error CheckOpen() const;
  // Page id of the snapshot, with its overflow, after checking that it lies inside the snapshot
  // and has a sane header; otherwise records the fault and returns an invalid view.
  detail::PageView Page(uint64_t id);
  // Records the first fault; returns it.
  const Error& Fail(Error e);
  // Copies bytes into memory that lives as long as the transaction.
  std::string_view Keep(std::string_view bytes);
  detail::Node* NewNode(kvfile::Bucket* bucket, detail::Node* parent, bool is_leaf);
  void MarkUnbalanced(detail::Node* node);
  // Gives back n pages starting at id (pending until no reader can see them).
  Error Free(uint64_t id, uint64_t n);
  void Close();

  DB* db_;
  bool writable_;
  bool open_ = true;
  bool managed_ = false;
  detail::Meta meta_;
  std::shared_ptr<const detail::Mapping> map_;
  // Bytes of the mapping that the snapshot may read (inside both the mapping and the file).
  uint64_t limit_;
  Error err_;
  std::unique_ptr<kvfile::Bucket> root_;
  std::unique_ptr<detail::Arena> arena_;
  std::vector<std::unique_ptr<detail::Node>> nodes_;
  std::vector<detail::Node*> unbalanced_;
  // Buckets deleted in this transaction; kept so that pointers to them stay valid.
  std::vector<std::unique_ptr<kvfile::Bucket>> dropped_;
};

}  // namespace quenlow::kvfile
