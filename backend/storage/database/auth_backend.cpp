/*
 * Creates the login method by name, then fills it from the single config record that Save
 * replaces.
 */
#include "backend/storage/database/auth_backend.h"

#include "backend/auth/methods.h"
#include "backend/storage/database/config.h"

namespace quenlow::database {
namespace {

constexpr std::string_view kAutherKey = "auther";

}  // namespace

Error authBackend::Get(std::string_view method, std::unique_ptr<auth::Auther>& out) {
  Result<std::unique_ptr<auth::Auther>> fresh = auth::NewAuther(method);
  if (!fresh.ok()) {
    out.reset();
    return fresh.error();
  }
  // Handed over before the read, so on ErrNotExist the caller still holds a fresh auther of that
  // method.
  out = std::move(*fresh);
  return get(*db_, kAutherKey, *out);
}

Error authBackend::Save(const auth::Auther& auther) { return save(*db_, kAutherKey, auther); }

}  // namespace quenlow::database
