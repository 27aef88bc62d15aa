// Cursor: walks the keys of one bucket in ascending byte order.
//
// Each move returns the entry it lands on, or nothing past either end. A nested bucket is
// yielded with is_bucket set and an empty value. The views stay valid until the transaction ends
// (in a write transaction, until the entry is changed). Changing the bucket through anything but
// this cursor's Delete leaves the position undefined (but safe): seek again afterwards.
//
// Thread-safety: belongs to its transaction; not for concurrent use.
#pragma once

#include <optional>
#include <string_view>

#include "backend/storage/kvfile/format.h"
#include "backend/storage/kvfile/page_search.h"
#include "platform/error/error.h"

namespace quenlow::kvfile {

class Bucket;
namespace detail {
struct Node;
class Committer;
}  // namespace detail

struct Item {
  std::string_view key;
  std::string_view value;
  bool is_bucket = false;
};

class Cursor {
 public:
  std::optional<Item> First();
  std::optional<Item> Last();
  std::optional<Item> Next();
  std::optional<Item> Prev();
  // The first entry whose key is at or after key.
  std::optional<Item> Seek(std::string_view key);
  // Removes the entry under the cursor (a write transaction; a nested bucket is refused with
  // ErrIncompatibleValue: use DeleteBucket).
  Error Delete();

  kvfile::Bucket* bucket() const { return bucket_; }

 private:
  friend class kvfile::Bucket;
  friend class detail::Committer;
  explicit Cursor(kvfile::Bucket* bucket) : bucket_(bucket) {}

  // One level of the path from the bucket's root: a page of the snapshot or a changed node.
  struct Ref {
    detail::PageView page;
    detail::Node* node = nullptr;
    int index = 0;
    int count() const;
    bool is_leaf() const;
  };

  // Seek, with a nested bucket's value left in place.
  std::optional<Item> SeekRaw(std::string_view key);
  // Positions the cursor where key is or would be inserted, without stepping to the next leaf;
  // returns the entry there (value left in place), if any. The bucket's own operations use it.
  std::optional<Item> Locate(std::string_view key);
  bool PushRoot();
  bool PushChild(const Ref& parent);
  bool DescendFirst();
  bool DescendLast();
  std::optional<Item> Current();
  std::optional<Item> Step(bool forward);
  // The node of the leaf under the cursor, materialising the path (write transactions).
  Result<detail::Node*> LeafNode();

  Ref& top() { return stack_[depth_ - 1]; }
  const Ref& top() const { return stack_[depth_ - 1]; }

  kvfile::Bucket* bucket_;
  Ref stack_[detail::kMaxTreeDepth];
  int depth_ = 0;
  // Delete left the following entry under the cursor.
  bool after_delete_ = false;
};

}  // namespace quenlow::kvfile
