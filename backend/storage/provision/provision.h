// How new records are made, in one place for every way in: the accounts made by the API
// (POST /api/users, sign-up), the server's first administrator, the users added from the
// command line, the public user that share visitors act as, and share links made by the API
// or the command line. One recipe each, so that a user added with `quenlow users add` is the
// same record POST /api/users makes.
//
//   users::User u = provision::FromDefaults(settings);
//   u.Username = "carol"; u.Password = "clear text";
//   provision::Outcome o = provision::CreateUser(*store.Users, settings, root, u);
//
// Thread-safety: the functions may run on any thread; PublicUser serialises its own
// make-if-missing step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/settings/settings.h"
#include "backend/share/link.h"
#include "backend/users/storage.h"
#include "backend/users/user.h"
#include "platform/error/error.h"

namespace quenlow::provision {

// The record a new account starts from: the settings' user defaults applied to an empty user.
// POST /api/users reads its body over it, so members the body leaves out take the defaults.
users::User FromDefaults(const settings::Settings& s);

// Where CreateUser stopped.
enum class Step {
  kNone,   // it stored the user
  kInput,  // an empty password or a reserved name; nothing was touched
  kHome,   // the home directory (errors::ErrExist: it would reach another user's files)
  kStore,  // the users store (errors::ErrExist: the name is taken)
};

struct [[nodiscard]] Outcome {
  Step failed = Step::kNone;
  Error err;
  bool ok() const { return err.ok(); }
};

// Stores a new account: refuses an empty password and a reserved name, gives the user his home
// directory below root (settings::MakeUserDir beside the stored users: his own scope as given,
// or one made from his name), and saves him under a fresh id; the store hashes the password.
// On success user holds the id and the scope.
Outcome CreateUser(users::Store& users, const settings::Settings& s, std::string_view root,
                   users::User& user);

// The record of a user added from the command line: FromDefaults with the name and the clear
// password, every permission when admin, and the scope when one is given (else the defaults'
// scope, so that CreateUser makes him a home directory as it does for POST /api/users).
users::User CommandLineUser(const settings::Settings& s, std::string name, std::string password,
                            bool admin, const std::optional<std::string>& scope);

// The first administrator of a database without users: FromDefaults with every permission and
// the whole root, named AdminUsername of the settings ("admin" when empty), with password, or a
// random one when none is given. Returns the random password drawn (to be shown once), or ""
// when none was drawn or users already existed.
Result<std::string> FirstAdministrator(users::Store& users, const settings::Settings& s,
                                       std::string_view root,
                                       const std::optional<std::string>& password);

// The stored public user, made when missing: the user defaults, then a fixed identity that can
// only add and download files below the root, and a random password nobody is told. When he
// cannot be saved the unsaved record (ID 0) is used, after a log line; a name taken meanwhile
// (another process) is read back instead.
Result<users::User> PublicUser(users::Store& users, const settings::UserDefaults& defaults);

// The stored path of a link on path inside a tree with this scope: both made absolute and
// clean and joined, with the root written as the empty text.
std::string LinkPath(std::string_view scope, std::string_view path);

// A new link of owner on path (a LinkPath): a random 8-character hash; with a password in
// body its bcrypt hash and a random token; with "expires" an expiry that many units from now
// (seconds, minutes, days, anything else hours). Fails for an "expires" that is no decimal
// integer or lies too far away, and when hashing fails. Nothing is stored.
Result<share::Link> NewLink(const share::CreateBody& body, std::string path, uint64_t owner);

// n random bytes in URL-safe Base64 without padding.
Result<std::string> RandomText(size_t n);

}  // namespace quenlow::provision
