#include "backend/files/listing_view.h"

#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

// A name that cleaning leaves as it is: one element, neither "." nor "..". Every name a directory
// read gives is one; anything else goes the long way through fs::Join.
bool isPlainElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// What fs::Join(path, name) puts in front of a plain element name.
std::string joinPrefix(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = fs::Clean(path);
  if (clean == ".") return "";
  if (clean != "/") clean += '/';
  return clean;
}

}  // namespace

ListingView::ListingView(std::shared_ptr<const FileInfo> stored, std::string path,
                         rules::Checker* checker)
    : stored_(std::move(stored)),
      path_(std::move(path)),
      checker_(checker),
      prefix_(joinPrefix(path_)) {}

bool ListingView::Allowed(const FileInfo& entry) const {
  if (checker_ == nullptr) return true;
  if (!isPlainElement(entry.Name)) return checker_->Check(fs::Join(path_, entry.Name));
  full_.assign(prefix_);
  full_.append(entry.Name);
  return checker_->Check(full_);
}

std::string ListingView::SubtitlePath(std::string_view stored_subtitle) const {
  return fs::Join(path_, fs::Base(stored_subtitle));
}

void ListingView::CopyInto(Listing& listing) const {
  listing.Items.clear();
  listing.NumDirs = 0;
  listing.NumFiles = 0;
  listing.Items.reserve(stored_->Listing->Items.size());
  ForEach([&](const FileInfo& entry) {
    listing.Items.push_back(entry);
    FileInfo& kept = listing.Items.back();
    for (std::string& sub : kept.Subtitles) sub = SubtitlePath(sub);
    if (kept.IsDir) {
      ++listing.NumDirs;
    } else {
      ++listing.NumFiles;
    }
  });
}

}  // namespace quenlow::files
