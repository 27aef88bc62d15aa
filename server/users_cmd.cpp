/*
 * Runs the account commands directly on the database file. Each command opens the database and its
 * stores through open, does its work through the user store, and reports through the streams in
 * UsersIo; any error goes through fail, which turns it into exit status 1. usersAdd and
 * usersPasswd share choosePassword and show a drawn password only after the change has been
 * stored.
 */
#include "server/users_cmd.h"

#include <memory>

#include "backend/errors/errors.h"
#include "backend/storage/database/open.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/provision/provision.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/password.h"
#include "backend/users/reserved.h"
#include "server/provision.h"

namespace quenlow::server {
namespace {

// The open database with its stores and the stored settings (empty ones when none were saved).
struct Opened {
  std::shared_ptr<recordstore::Store> db;
  storage::Storage store;
  settings::Settings settings;
  bool has_settings = false;
};

// Settings that were never saved are no error: the record stays empty and has_settings false,
// which only usersAdd refuses. Any other read error stops the command, so that it doesn't go on
// with an empty root.
Result<Opened> open(const std::string& database) {
  Result<std::shared_ptr<recordstore::Store>> db = database::OpenFile(database);
  if (!db.ok()) return db.error();
  Opened o;
  o.db = std::move(*db);
  Result<storage::Storage> store = database::NewStorage(o.db);
  if (!store.ok()) return Wrapf("cannot use the database: %w", store.error());
  o.store = std::move(*store);
  Result<settings::Settings> s = o.store.Settings->Get();
  if (s.ok()) {
    o.settings = std::move(*s);
    o.has_settings = true;
  } else if (!Is(s.error(), errors::ErrNotExist)) {
    return Wrapf("cannot read the settings: %w", s.error());
  }
  return o;
}

// "42" is the id 42 and "bob7" a name. 99999999999999999999 is above the 64-bit limit, so stoull
// throws and it is taken as a name. An empty string is a name too, as it has no digits to convert.
users::Identifier identify(const std::string& who) {
  if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
    try {
      return users::ByID(std::stoull(who));
    } catch (const std::exception&) {
      // Too many digits for an id: a name after all.
    }
  }
  return users::ByName(who);
}

// The password to store: the given one, a line of in for "-", or a drawn one (drawn = true).
Result<std::string> choosePassword(const std::optional<std::string>& given, std::istream& in,
                                   bool& drawn) {
  drawn = false;
  // "-" is never a password itself. A carriage return is cut so that a line ending in CR LF gives
  // the same password, and an empty line is an error, not a request to draw one.
  if (given && *given == "-") {
    std::string line;
    if (!std::getline(in, line)) return Error::New("no password on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return errors::ErrEmptyPassword;
    return line;
  }
  // A password given as "" falls through and is drawn, just as when none was given.
  if (given && !given->empty()) return *given;
  drawn = true;
  return randomPassword();
}

int fail(UsersIo& io, const Error& err) {
  io.err << "quenlow users: " << err.message() << "\n";
  return 1;
}

}  // namespace

int usersAdd(const std::string& database, const std::string& name,
             const std::optional<std::string>& password, bool admin,
             const std::optional<std::string>& scope, UsersIo io) {
  Result<Opened> o = open(database);
  if (!o.ok()) return fail(io, o.error());
  if (name.empty()) return fail(io, errors::ErrEmptyUsername);
  // Checked before the password is chosen, so nothing is read from in for a command that cannot
  // succeed. The stored settings supply the new user's defaults and the root for the home
  // directory.
  if (!o->has_settings) {
    return fail(io, Error::New(database + ": no settings stored yet; start the server once"));
  }
  bool drawn = false;
  Result<std::string> pw = choosePassword(password, io.in, drawn);
  if (!pw.ok()) return fail(io, pw.error());

  // Takes the plain password, unlike usersPasswd, which hashes it before storing.
  users::User user = provision::CommandLineUser(o->settings, name, *pw, admin, scope);
  if (provision::Outcome made =
          provision::CreateUser(*o->store.Users, o->settings, o->settings.Server.Root, user);
      !made.ok()) {
    return fail(io, made.err);
  }
  io.out << "added user " << user.Username << " with id " << user.ID << "\n";
  // Goes to err, apart from the result on out, and is the only time the drawn password is shown.
  if (drawn) io.err << "password for " << user.Username << ": " << *pw << "\n";
  return 0;
}

int usersList(const std::string& database, UsersIo io) {
  Result<Opened> o = open(database);
  if (!o.ok()) return fail(io, o.error());
  // Without stored settings the root is empty here, and the users are listed all the same.
  Result<std::vector<users::User>> all = o->store.Users->Gets(o->settings.Server.Root);
  if (!all.ok()) return fail(io, all.error());
  for (const users::User& u : *all) {
    io.out << u.ID << "\t" << u.Username << "\t" << (u.Perm.Admin ? "admin" : "-") << "\t"
           << u.Scope << "\n";
  }
  return 0;
}

int usersRemove(const std::string& database, const std::string& who, UsersIo io) {
  Result<Opened> o = open(database);
  if (!o.ok()) return fail(io, o.error());
  if (Error err = o->store.Users->Delete(identify(who)); !err.ok()) return fail(io, err);
  // Repeats who as typed, so removing by id reports the id and not the name.
  io.out << "removed user " << who << "\n";
  return 0;
}

int usersPasswd(const std::string& database, const std::string& who,
                const std::optional<std::string>& password, UsersIo io) {
  Result<Opened> o = open(database);
  if (!o.ok()) return fail(io, o.error());
  Result<users::User> user = o->store.Users->Get(o->settings.Server.Root, identify(who));
  if (!user.ok()) return fail(io, user.error());
  // Tested on the loaded record because who may be an id, which doesn't tell the name.
  if (users::IsReservedUsername(user->Username)) {
    return fail(io, Error::New("the public user's password cannot be set"));
  }
  bool drawn = false;
  Result<std::string> pw = choosePassword(password, io.in, drawn);
  if (!pw.ok()) return fail(io, pw.error());
  // Hashing comes before any write, so a failure here leaves the old password in place.
  Result<std::string> hash = users::HashPwd(*pw);
  if (!hash.ok()) return fail(io, hash.error());
  user->Password = *hash;
  // Names Password as the one field to update, though the whole record is passed.
  if (Error err = o->store.Users->Update(*user, {"Password"}); !err.ok()) return fail(io, err);
  io.out << "changed the password of " << user->Username << "\n";
  if (drawn) io.err << "password for " << user->Username << ": " << *pw << "\n";
  return 0;
}

}  // namespace quenlow::server
