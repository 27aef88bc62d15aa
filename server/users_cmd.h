// `quenlow users add|ls|rm|passwd`: user accounts edited straight in the database file (the
// server must not hold it open: the file is locked while it runs).
//
// Thread-safety: each function runs one command on the calling thread.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace quenlow::server {

struct UsersIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Every function returns the exit status: 0 on success, 1 on failure (told on err).

// Adds name with the user defaults of the stored settings. password "-" is read as one line from
// in; none draws a random one, printed once on err. scope: as given, else as a new user's home
// directory (MakeUserDir) under the stored server root.
int usersAdd(const std::string& database, const std::string& name,
             const std::optional<std::string>& password, bool admin,
             const std::optional<std::string>& scope, UsersIo io);
// One line per user: id, name, "admin" or "-", scope; tab-separated, in id order.
int usersList(const std::string& database, UsersIo io);
// Removes the user named by name or, when it is all digits, by id. User 1 cannot be removed.
int usersRemove(const std::string& database, const std::string& who, UsersIo io);
// Sets a new password, as for usersAdd.
int usersPasswd(const std::string& database, const std::string& who,
                const std::optional<std::string>& password, UsersIo io);

}  // namespace quenlow::server
