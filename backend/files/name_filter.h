// A Bloom filter over the names of one directory's index entry: a name it has never been given
// is surely not among them, so a new name can join a large directory's names, and a gone one be
// found absent, without searching them. A name it says it may have is searched as usual.
//
//   NameFilter filter = NameFilter::Of(entry.Files);
//   if (!filter.mayHave("new.txt")) { /* append it */ filter.add("new.txt"); }
//
// Names that leave stay in the filter (it only ever says "maybe"); once more names were added
// than it was sized for, full() asks for a new one built from the names.
//
// Thread-safety: none; the index guards it with its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quenlow::files {

class NameFilter {
 public:
  // A filter of the ";"-joined names, with room for as many again.
  static NameFilter Of(std::string_view joined_names);

  // Whether name may be among the names (always, for a filter never built).
  bool mayHave(std::string_view name) const;
  void add(std::string_view name);
  // More names were added than it was sized for: its answers grow vague.
  bool full() const { return added_ > room_; }

 private:
  // Calls visit(word, mask) for each bit of name while it returns true.
  template <typename Visit>
  void forEachBit(std::string_view name, Visit visit) const;

  std::vector<uint64_t> bits_;
  size_t added_ = 0;
  size_t room_ = 0;
};

}  // namespace quenlow::files
