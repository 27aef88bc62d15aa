// The entries of a stored listing as one request sees them, read in place instead of copied.
//
// A stored description (file_cache.h) is shared by every request and never changed. A request
// sees the entries its checker allows, in stored order, and the subtitle paths of its videos
// beside its own path. ListingView hands out exactly that without copying a single entry, so a
// listing of 100,000 entries costs a request no more memory than the text it writes.
//
// Thread-safety: a ListingView is used by one thread at a time (its checker is the request's).
// The stored description it keeps alive is immutable and may be read by any number of views.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/files/file.h"
#include "backend/rules/checker.h"

namespace quenlow::files {

class ListingView {
 public:
  // The entries of stored's listing (which it must have) seen from path through checker (null
  // allows every entry; otherwise it must outlive the view).
  ListingView(std::shared_ptr<const FileInfo> stored, std::string path, rules::Checker* checker);

  // Calls visit(entry) for each entry the checker allows, in stored order. The entry is the
  // stored one: its Subtitles are shown to this request as SubtitlePath gives them.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const FileInfo& entry : stored_->Listing->Items) {
      if (Allowed(entry)) visit(entry);
    }
  }

  // How many entries the stored listing has, the refused ones included.
  size_t StoredCount() const { return stored_->Listing->Items.size(); }

  // The path this request shows for a subtitle path of a stored entry: beside the request's path.
  std::string SubtitlePath(std::string_view stored_subtitle) const;

  // Items, NumDirs and NumFiles of listing set to the entries this request sees, as copies with
  // their subtitle paths rewritten.
  void CopyInto(Listing& listing) const;

 private:
  // Whether the checker allows the entry's full path: the request's path joined with its name.
  bool Allowed(const FileInfo& entry) const;

  std::shared_ptr<const FileInfo> stored_;
  std::string path_;
  rules::Checker* checker_;
  // What fs::Join(path_, name) puts before a name that is one plain element, so that an entry's
  // full path needs no cleaning of its own.
  std::string prefix_;
  // The full path of the entry being checked, reused from one entry to the next.
  mutable std::string full_;
};

}  // namespace quenlow::files
