/*
 * Hands each read and save of the login-method record to the backend it owns and returns the
 * backend's answer unchanged, so the rules for out and for errors are the backend's to keep.
 */
#include "backend/auth/storage.h"

#include <utility>

namespace quenlow::auth {

Storage::Storage(std::unique_ptr<StorageBackend> back, std::shared_ptr<users::Store> users)
    : back_(std::move(back)), users_(std::move(users)) {}

std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back,
                                    std::shared_ptr<users::Store> users) {
  return std::make_unique<Storage>(std::move(back), std::move(users));
}

Error Storage::Get(std::string_view method, std::unique_ptr<Auther>& out) {
  return back_->Get(method, out);
}

Error Storage::Save(const Auther& auther) { return back_->Save(auther); }

}  // namespace quenlow::auth
