// shareBackend: the share StorageBackend on the record store. Links are records of the kind
// "Link" under their hash (so every list is in ascending byte order of Hash), with the list
// indexes of Hash and Path. Lookups by user, path and expiry read all links and compare by value.
//
// Thread-safety: no state but the shared handle; every operation is one transaction.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "backend/share/storage.h"
#include "backend/storage/recordstore/store.h"

namespace quenlow::database {

class shareBackend final : public share::StorageBackend {
 public:
  explicit shareBackend(std::shared_ptr<recordstore::Store> db) : db_(std::move(db)) {}

  Result<std::vector<share::Link>> All() override;
  Error Delete(std::string_view hash) override;
  Result<std::vector<share::Link>> FindByUserID(uint64_t id) override;
  Result<share::Link> GetByHash(std::string_view hash) override;
  Result<share::Link> GetPermanent(std::string_view path, uint64_t id) override;
  Result<std::vector<share::Link>> Gets(std::string_view path, uint64_t id) override;
  // A link with an empty Hash is refused with the record store's recordstore::ErrZeroID.
  Error Save(const share::Link& link) override;

 private:
  std::shared_ptr<recordstore::Store> db_;
};

}  // namespace quenlow::database
