/*
 * Filters expired links out of what a backend returns and deletes them as they are met. The list
 * reads go through purge, GetByHash makes the same check on one link, and the remaining calls are
 * handed on unchanged.
 */
#include "backend/share/storage.h"

#include <chrono>
#include <utility>

#include "backend/errors/errors.h"

namespace quenlow::share {

int64_t UnixNow() {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// With Expire 100 a link is live at 99 and expired at 100. The test for 0 is needed because now >=
// 0 would otherwise expire permanent links.
bool Expired(const Link& link, int64_t now) { return link.Expire != 0 && now >= link.Expire; }

Storage::Storage(std::unique_ptr<StorageBackend> back, Clock now)
    : back_(std::move(back)), now_(std::move(now)) {}

std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back) {
  return std::make_unique<Storage>(std::move(back));
}

Result<std::vector<Link>> Storage::purge(Result<std::vector<Link>> links) {
  if (!links.ok()) return links.error();
  // Read once, so the whole list is judged against the same second.
  const int64_t now = now_();
  std::vector<Link> live;
  live.reserve(links->size());
  for (Link& link : *links) {
    if (!Expired(link, now)) {
      live.push_back(std::move(link));
      continue;
    }
    // Returning here drops live too: the caller gets the error, not a partial list.
    if (Error err = Delete(link.Hash); !err.ok()) return err;
  }
  return live;
}

Result<std::vector<Link>> Storage::All() { return purge(back_->All()); }

Result<std::vector<Link>> Storage::FindByUserID(uint64_t id) {
  return purge(back_->FindByUserID(id));
}

Result<std::vector<Link>> Storage::Gets(std::string_view path, uint64_t id) {
  return purge(back_->Gets(path, id));
}

Result<Link> Storage::GetByHash(std::string_view hash) {
  Result<Link> link = back_->GetByHash(hash);
  if (!link.ok()) return link.error();
  if (Expired(*link, now_())) {
    if (Error err = Delete(link->Hash); !err.ok()) return err;
    return errors::ErrNotExist;
  }
  return link;
}

Result<Link> Storage::GetPermanent(std::string_view path, uint64_t id) {
  return back_->GetPermanent(path, id);
}

Error Storage::Save(const Link& link) { return back_->Save(link); }

Error Storage::Delete(std::string_view hash) { return back_->Delete(hash); }

}  // namespace quenlow::share
