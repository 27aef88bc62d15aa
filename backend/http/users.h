// User account handlers: administrators list, create, read, change and delete accounts; every
// user reads, changes and deletes his own account within limits.
//
//   handle(usersGetHandler, "/api/users", &store, &server)      // GET, administrators
//   handle(userPutHandler, "/api/users", &store, &server)       // PUT /api/users/{id}
//
// The addressed account is the route variable "id" (Request::vars), which the router that mounts
// the handlers fills from the path. Every store lookup uses Root of the frame's server section as
// the base scope.
//
// A change is checked whole before anything is written: a refused request leaves the stored
// account as it was. Creation and change bodies are modifyUserRequest objects; a "data" that is
// absent or null counts as an empty user record.
//
// Thread-safety: the handlers keep no state; each request reads and writes the store on its own
// thread and every store call is its own transaction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/http/data.h"
#include "backend/users/user.h"
#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// What a modification body carries ("what") and which members it changes ("which").
struct modifyRequest {
  std::string What;
  json::List<std::string> Which;

  static const json::Table<modifyRequest>& JsonTable();
};

// The body of user creation and modification: "what", "which", then the user under "data".
struct modifyUserRequest : modifyRequest {
  users::User Data;

  static const json::Table<modifyUserRequest>& JsonTable();
};

// The User members a user who is not an administrator may not change, as User spells them.
extern const std::array<std::string_view, 6> NonModifiableFieldsForNonAdmin;

// text with the first cased letter of each word in title case and every other character as it
// was ("viewMode" gives "ViewMode", "hide dotfiles" gives "Hide Dotfiles"). Words are runs of
// letters, marks, digits and connectors such as "_", which an apostrophe, "." or ":" between two
// of them does not break. Bytes that are not UTF-8 are kept and break words.
std::string titleCase(std::string_view text);

// The route variable "id" (empty when absent) as an unsigned 64-bit decimal number; an error
// naming the text when it is not one or does not fit.
Result<uint64_t> getUserID(const web::Request& r);

// The request body as a modifyUserRequest: errors::ErrEmptyRequest without a body, the reading
// error for a body that is not such a JSON object, errors::ErrInvalidDataType when "what" is not
// exactly "user".
Result<modifyUserRequest> getUser(web::ResponseWriter& w, web::Request& r);
// The same, read over a request whose Data starts as prefill: members the body leaves out keep
// prefill's values; a member it gives replaces prefill's whole ("perm": {} is no permission).
Result<modifyUserRequest> getUser(web::ResponseWriter& w, web::Request& r, users::User prefill);

// withUser, then the addressed id from getUserID ((500, its error) when it has none); (403,
// success) when it is not the acting user's own and he is not an administrator; else fn runs with
// the id (uint64_t) in data's raw slot.
handleFunc withSelfOrAdmin(handleFunc fn);

// Administrators: every user sorted by ID with empty passwords, as a JSON array.
extern const handleFunc usersGetHandler;

// The addressed user as JSON with an empty password, and an empty scope for a reader who is not
// an administrator. (404, errors::ErrNotExist) when there is no such user.
extern const handleFunc userGetHandler;

// Administrators: creates the user in "data" ((400, success) for a non-empty "which", (400,
// errors::ErrEmptyPassword) without password) with his home directory made by MakeUserDir of the
// request's settings, under a freshly drawn id whatever "data" says; 201 with "Location"
// "/settings/users/<id>". A taken user name is (500, errors::ErrExist), the reserved name of the
// public user (400, ...), and a home directory made from the name that would reach another
// user's files (see backend/settings/dir.h) (409, errors::ErrExist), nothing stored or created.
extern const handleFunc userPostHandler;

// Changes the addressed user: the whole record (administrators only; an empty password keeps the
// stored hash) when "which" is empty or just "all", else the members it names after titleCase.
// "data" must carry the addressed id ((400, success) otherwise). Someone who is not an
// administrator may not change the members of NonModifiableFieldsForNonAdmin, nor his password
// when it is locked: (403, success). A name User does not have is the store's (500, error).
// A user that is not stored is (404, errors::ErrNotExist) and stays absent. Nobody is renamed
// to the public user's name, and the public user is neither renamed nor given a password: (400,
// ...) for a name, (403, ...) for a password.
extern const handleFunc userPutHandler;

// Deletes the addressed user; the status errToStatus gives for the store's error (403 for user 1),
// 200 on success.
extern const handleFunc userDeleteHandler;

}  // namespace quenlow::http
