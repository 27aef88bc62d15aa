// The login-method interface.
//
// A login method decides which user a login request belongs to. Exactly one method is configured
// at a time; it is stored as a record of its own (its JSON form, the same for every kind through
// json::Codec<Auther>) and read back by its method name through the login-method store.
//
// Thread-safety: a method record serves one login at a time (the hook method keeps the current
// call's credentials in its members); a login endpoint that serves logins in parallel reads a
// fresh record per login.
#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "backend/settings/settings.h"
#include "backend/users/storage.h"
#include "backend/users/user.h"
#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/web/request.h"

namespace quenlow::auth {

class Auther {
 public:
  virtual ~Auther() = default;

  // The user the login request belongs to, as a fresh record owned by the caller, looked up or
  // provisioned through users with config.Server.Root as the base scope (config is the
  // process-wide settings::Config in the running system; the hook method also takes the user
  // defaults and home-directory settings from it). The request is only read, its body at most
  // once. A refused login is the OS permission-denied error (EACCES, "permission denied"), not
  // errors::ErrPermissionDenied.
  virtual Result<users::User> Auth(const web::Request& request, users::Store& users,
                                   const settings::Settings& config) = 0;

  // Whether the method works through a login page.
  virtual bool LoginPage() const = 0;

  // The name the method is configured and stored under ("password", "proxy", "hook", "noauth").
  virtual std::string_view Method() const = 0;

  // The record's JSON form; json::Codec<Auther> forwards to these.
  virtual Error EncodeJSON(json::Writer& w) const = 0;
  // Reads a JSON form onto the record: keys matched without regard to case, unknown keys (those
  // of other kinds among them) ignored, members of absent keys left as they are.
  virtual Error DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) = 0;
};

// The base of a login method T whose JSON form is its own field table, T::JsonTable().
template <typename T>
class TableAuther : public Auther {
 public:
  Error EncodeJSON(json::Writer& w) const final {
    return T::JsonTable().Encode(w, static_cast<const T&>(*this));
  }
  Error DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) final {
    return T::JsonTable().Decode(v, static_cast<T&>(*this), ctx);
  }
};

}  // namespace quenlow::auth

namespace quenlow::json {

// Any login method encodes and decodes through its own field table.
template <>
struct Codec<auth::Auther> {
  static Error Encode(Writer& w, const auth::Auther& a) { return a.EncodeJSON(w); }
  static Error Decode(const boost::json::value& v, auth::Auther& out, DecodeContext& ctx) {
    return out.DecodeJSON(v, ctx);
  }
  static bool IsEmpty(const auth::Auther&) { return false; }
};

}  // namespace quenlow::json
