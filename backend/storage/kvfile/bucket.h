// Bucket: one B+tree of byte-string keys in a transaction; values are byte strings or nested
// buckets. Obtained from Tx or from a parent bucket and owned by the transaction: the pointer is
// valid until the transaction ends (a deleted bucket's object stays readable but empty of
// meaning until then).
//
// Reads return views into the mapped file (read transactions copy nothing) or into the
// transaction's own memory; they stay valid until the transaction ends. A read that meets a
// damaged page answers "absent" and records the fault in the transaction (Tx::err), which then
// fails its commit and is returned by View/Update.
//
// Thread-safety: belongs to its transaction; not for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/storage/kvfile/cursor.h"
#include "backend/storage/kvfile/format.h"
#include "platform/error/error.h"

namespace quenlow::kvfile {

class Tx;
namespace detail {
struct Node;
class Committer;
class Walker;
}  // namespace detail

class Bucket {
 public:
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;
  ~Bucket();

  // The value stored under key; nothing when absent or when key names a nested bucket.
  std::optional<std::string_view> Get(std::string_view key);
  // The nested bucket called name; nullptr when absent or a plain value. (Tx::Bucket's
  // counterpart; a member cannot carry its class's name.)
  kvfile::Bucket* GetBucket(std::string_view name);
  kvfile::Cursor Cursor();
  // Calls fn for every entry in key order until it returns an error, which is returned.
  Error ForEach(
      const std::function<Error(std::string_view key, std::string_view value, bool is_bucket)>& fn);

  // Stores value under key, replacing a plain value ("incompatible value" for a bucket).
  Error Put(std::string_view key, std::string_view value);
  // Removes key; absent keys are no error; a nested bucket is refused ("incompatible value").
  Error Delete(std::string_view key);
  Result<kvfile::Bucket*> CreateBucket(std::string_view name);
  Result<kvfile::Bucket*> CreateBucketIfNotExists(std::string_view name);
  // Removes the nested bucket and everything inside it.
  Error DeleteBucket(std::string_view name);

  uint64_t Sequence() const { return header_.sequence; }
  Error SetSequence(uint64_t value);
  Result<uint64_t> NextSequence();

  Tx* tx() const { return tx_; }
  bool writable() const;

 private:
  friend class Tx;
  friend class kvfile::Cursor;
  friend class detail::Committer;
  friend class detail::Walker;
  friend struct detail::Node;

  Bucket(Tx* tx, detail::BucketHeader header, detail::PageView inline_page);

  Error CheckWrite() const;
  // Get in a bucket that nothing in this transaction has changed: a descent through the
  // committed pages alone, without a cursor's path.
  std::optional<std::string_view> GetFromPages(std::string_view key);
  // Opens the child bucket stored as value (flags checked by the caller).
  kvfile::Bucket* OpenChild(std::string_view name, std::string_view value);
  // Materialises the root node (write transactions).
  Result<detail::Node*> RootNode();
  Error DeleteBucketAt(std::string_view name, int depth);
  // Frees every page this bucket owns (nested buckets were removed before).
  Error FreePages();

  Tx* tx_;
  detail::BucketHeader header_;
  // The leaf image of an inline bucket; invalid for a paged bucket.
  detail::PageView inline_page_;
  // The changed root, once anything in this bucket has changed.
  detail::Node* root_node_ = nullptr;
  // Deleted in this transaction: its nodes are no longer part of any tree.
  bool dropped_ = false;
  // Children opened in this transaction, by name: their changes are written back at commit.
  std::map<std::string, std::unique_ptr<kvfile::Bucket>, std::less<>> children_;
};

}  // namespace quenlow::kvfile
