/*
 * Keeps share links in the record store by turning each lookup into a match on named fields. The
 * store's ErrNotFound is translated on the way out: lookups give ErrNotExist, while Delete reports
 * success.
 */
#include "backend/storage/database/share_backend.h"

#include <string>

#include "backend/errors/errors.h"

namespace quenlow::database {
namespace {

using recordstore::Eq;

Error notExist(const Error& err) {
  return Is(err, recordstore::ErrNotFound) ? errors::ErrNotExist : err;
}

// Applies the same translation to a list result; a successful one passes through untouched.
Result<std::vector<share::Link>> notExist(Result<std::vector<share::Link>> links) {
  if (!links.ok()) return notExist(links.error());
  return links;
}

}  // namespace

Result<std::vector<share::Link>> shareBackend::All() { return db_->All<share::Link>(); }

Error shareBackend::Delete(std::string_view hash) {
  // Only Hash is filled in, as it is all the caller supplies to identify the record.
  share::Link link;
  link.Hash = std::string(hash);
  Error err = db_->Delete(link);
  // Already gone is what the caller wanted: two readers purging one expired link both succeed.
  if (Is(err, recordstore::ErrNotFound)) return {};
  return err;
}

Result<std::vector<share::Link>> shareBackend::FindByUserID(uint64_t id) {
  return notExist(db_->Select<share::Link>({Eq("UserID", id)}));
}

Result<share::Link> shareBackend::GetByHash(std::string_view hash) {
  share::Link link;
  if (Error err = db_->One("Hash", recordstore::Value(hash), link); !err.ok()) return notExist(err);
  return link;
}

Result<share::Link> shareBackend::GetPermanent(std::string_view path, uint64_t id) {
  share::Link link;
  // Expire 0 marks a permanent link, so one with a future expiry does not match.
  Error err = db_->SelectFirst({Eq("Path", path), Eq("Expire", 0), Eq("UserID", id)}, link);
  if (!err.ok()) return notExist(err);
  return link;
}

Result<std::vector<share::Link>> shareBackend::Gets(std::string_view path, uint64_t id) {
  return notExist(db_->Select<share::Link>({Eq("Path", path), Eq("UserID", id)}));
}

Error shareBackend::Save(const share::Link& link) {
  // The store works on a copy, so the caller's link stays as it was.
  share::Link copy = link;
  return db_->Save(copy);
}

}  // namespace quenlow::database
