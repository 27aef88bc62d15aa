/*
 * Answers the requests that list, read, create, change and delete user accounts. The handlers
 * exported at the end wrap the local functions in a guard; withSelfOrAdmin also parses the route
 * id and leaves it in the raw slot, where addressedID picks it up. Creation and change read their
 * body through getUser, which fills in a starting record before decoding. A change then runs its
 * member names through titleCase, tests them against the restricted list and hashes a new
 * password, and the store is written last, so a refusal on the way changes nothing.
 */
#include "backend/http/users.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/object.hpp>
#include <algorithm>
#include <any>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/auth.h"
#include "backend/http/body.h"
#include "backend/rules/rule.h"
#include "backend/storage/provision/provision.h"
#include "backend/users/password.h"
#include "backend/users/reserved.h"
#include "backend/users/storage.h"
#include "platform/log/log.h"

namespace quenlow::http {
namespace {

// Negative, so it cannot collide with a real code point.
constexpr utf8proc_int32_t kNotUtf8 = -1;

// One character of the text being title-cased: a code point, or kNotUtf8 for a byte that does
// not start valid UTF-8 (kept as it was).
struct Char {
  utf8proc_int32_t cp = kNotUtf8;
  // A view into the decoded text, which must outlive the Char.
  std::string_view bytes;
};

// Splits text without gaps or overlaps: joining the bytes of the result gives the input back, even
// where it is not UTF-8.
std::vector<Char> decodeChars(std::string_view text) {
  std::vector<Char> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = kNotUtf8;
    utf8proc_ssize_t n =
        utf8proc_iterate(p + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // Stepping one byte past a bad sequence keeps the loop moving and lets decoding resume at the
    // next valid character: "\xff-abc" gives one kNotUtf8 and four ordinary entries.
    if (n <= 0) {
      n = 1;
      cp = kNotUtf8;
    }
    out.push_back({cp, text.substr(at, static_cast<size_t>(n))});
    at += static_cast<size_t>(n);
  }
  return out;
}

// Letters, marks, numbers and connector punctuation. "_" is a connector, so "hide_dotfiles" is one
// word; "-" is not, so "view-mode" is two.
bool isWordChar(utf8proc_int32_t cp) {
  if (cp == kNotUtf8) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Characters that keep a word whole when letters stand on both sides ("don't", "e.g").
bool isMidWord(utf8proc_int32_t cp) {
  switch (cp) {
    case 0x0027:  // apostrophe
    case 0x002E:  // full stop
    case 0x003A:  // colon
    case 0x00B7:  // middle dot
    case 0x2019:  // right single quotation mark
    case 0x2024:  // one dot leader
    case 0xFE13:  // presentation form for vertical colon
    case 0xFE52:  // small full stop
    case 0xFE55:  // small colon
    case 0xFF07:  // fullwidth apostrophe
    case 0xFF0E:  // fullwidth full stop
    case 0xFF1A:  // fullwidth colon
      return true;
    default:
      return false;
  }
}

bool isCased(utf8proc_int32_t cp) {
  if (cp == kNotUtf8) return false;
  const utf8proc_category_t cat = utf8proc_category(cp);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) {
    return true;
  }
  // Catches characters outside the three letter categories that still have case mappings, such as
  // Roman numeral signs.
  return utf8proc_totitle(cp) != cp || utf8proc_tolower(cp) != cp;
}

// The id a wrapper left in the raw slot; withSelfOrAdmin always puts one there.
uint64_t addressedID(const data& d) {
  // The pointer form of any_cast yields null instead of throwing when the slot holds another type.
  // The type must match exactly, so whatever fills the slot has to store a uint64_t.
  const uint64_t* id = std::any_cast<uint64_t>(&d.raw);
  return id == nullptr ? 0 : *id;
}

bool isAdmin(const data& d) { return d.user != nullptr && d.user->Perm.Admin; }

// Compares exactly, case included, so a name from a request must go through titleCase first.
bool nonModifiable(std::string_view name) {
  return std::find(NonModifiableFieldsForNonAdmin.begin(), NonModifiableFieldsForNonAdmin.end(),
                   name) != NonModifiableFieldsForNonAdmin.end();
}

// The public user keeps his name and his unknown password; nobody else takes his name.
Reply reservedNameRefusal(const users::User& stored, const users::User& changed, bool renames,
                          bool sets_password) {
  // An empty Reply, with status 0, means no objection; userPut tests for that. The reserved
  // account is handled apart, so its unchanged name is not run through CheckNewUsername.
  if (users::IsReservedUsername(stored.Username)) {
    if (renames) return {400, Error::New("the public user cannot be renamed")};
    if (sets_password) return {403, Error::New("the public user's password cannot be set")};
    return {};
  }
  if (renames) {
    if (Error err = users::CheckNewUsername(changed.Username); !err.ok()) return {400, err};
  }
  return {};
}

Reply usersGet(web::ResponseWriter& w, web::Request& r, data& d) {
  Result<std::vector<users::User>> list = d.store->Users->Gets(d.settings.server().Root);
  if (!list.ok()) return {500, list.error()};
  // Blanks the hashes in the returned copies before anything is rendered.
  for (users::User& u : *list) u.Password.clear();
  std::stable_sort(list->begin(), list->end(),
                   [](const users::User& a, const users::User& b) { return a.ID < b.ID; });
  return renderJSON(w, r, *list);
}

Reply userGet(web::ResponseWriter& w, web::Request& r, data& d) {
  Result<users::User> u =
      d.store->Users->Get(d.settings.server().Root, users::ByID(addressedID(d)));
  if (!u.ok()) {
    if (u.error() == errors::ErrNotExist) return {404, u.error()};
    return {500, u.error()};
  }
  u->Password.clear();
  if (!isAdmin(d)) u->Scope.clear();
  return renderJSON(w, r, *u);
}

Reply userDelete(web::ResponseWriter&, web::Request&, data& d) {
  Error err = d.store->Users->Delete(users::ByID(addressedID(d)));
  if (!err.ok()) return {errToStatus(err), err};
  return {200, {}};
}

Reply userPost(web::ResponseWriter& w, web::Request& r, data& d) {
  // Members the body leaves out take the user defaults, as for every other new account.
  Result<modifyUserRequest> req = getUser(w, r, provision::FromDefaults(d.settings.stored()));
  if (!req.ok()) return {bodyStatus(req.error(), 400), req.error()};
  // A creation takes the whole record, so an absent, null or empty "which" passes and even ["all"]
  // is refused.
  if (req->Which && !req->Which->empty()) return {400, {}};
  users::User& user = req->Data;
  // Must come before CreateUser, which may make a directory as well as a record.
  if (Error err = rules::CheckUsable(user.Rules); !err.ok()) return {400, Wrapf("rules: %w", err)};
  // user goes in by reference and is read again below: its ID makes the Location header and its
  // Scope the log line.
  provision::Outcome made =
      provision::CreateUser(*d.store->Users, d.settings.stored(), d.settings.server().Root, user);
  switch (made.failed) {
    case provision::Step::kNone:
      break;
    case provision::Step::kInput:
      return {400, made.err};
    case provision::Step::kHome:
      log::Printf("create user: failed to mkdir user home dir: [%s]", std::string());
      return {homeRefusalStatus(made.err), made.err};
    case provision::Step::kStore:
      return {500, made.err};
  }
  log::Printf("user: %s, home dir: [%s].", user.Username, user.Scope);
  w.Header().Set("Location", fmt::format("/settings/users/{}", user.ID));
  return {201, {}};
}

Reply userPut(web::ResponseWriter& w, web::Request& r, data& d) {
  Result<modifyUserRequest> req = getUser(w, r);
  if (!req.ok()) return {bodyStatus(req.error(), 400), req.error()};
  const uint64_t id = addressedID(d);
  users::User& user = req->Data;
  // The id in the body must repeat the one the guard checked, or a user could pass the guard with
  // his own id and write to another account.
  if (user.ID != id) return {400, {}};

  // A modification never makes an account: one that is not stored is not found.
  Result<users::User> stored = d.store->Users->Get(d.settings.server().Root, users::ByID(id));
  if (!stored.ok()) return {stored.error() == errors::ErrNotExist ? 404 : 500, stored.error()};

  std::vector<std::string> which = req->Which ? std::move(*req->Which) : std::vector<std::string>{};
  // Only a lone, lower-case "all" counts. ["all","locale"] goes through the loop below as "All"
  // and "Locale", and the store refuses "All".
  const bool whole = which.empty() || (which.size() == 1 && which.front() == "all");
  // Has to be worked out here: further down user.Password holds a hash whether or not the request
  // gave a password.
  bool sets_password = whole && !user.Password.empty();
  if (whole) {
    if (!isAdmin(d)) return {403, {}};
    if (!user.Password.empty()) {
      Result<std::string> hash = users::HashPwd(user.Password);
      if (!hash.ok()) return {500, hash.error()};
      user.Password = std::move(*hash);
    } else {
      user.Password = stored->Password;
    }
    // An empty list makes Update write the whole record.
    which.clear();
  }

  bool hashed = false;
  for (std::string& name : which) {
    // Rewritten in place, so the check below and the store both see the member's own spelling:
    // "viewMode" becomes "ViewMode", and "ſcope" with a long s becomes "Scope" and is caught.
    name = titleCase(name);
    if (name == "Password") {
      if (!isAdmin(d) && d.user->LockPassword) return {403, {}};
      sets_password = true;
      // "password" may be listed twice; a second pass would hash the hash and the user could not
      // log in.
      if (!hashed) {
        Result<std::string> hash = users::HashPwd(user.Password);
        if (!hash.ok()) return {500, hash.error()};
        user.Password = std::move(*hash);
        hashed = true;
      }
    }
    if (!isAdmin(d) && nonModifiable(name)) return {403, {}};
  }

  // Sending the current name back is no rename, and a different name in "data" is ignored unless
  // "Username" is being written.
  const bool renames =
      (whole || std::find(which.begin(), which.end(), "Username") != which.end()) &&
      user.Username != stored->Username;
  if (Reply refused = reservedNameRefusal(*stored, user, renames, sets_password); refused.status) {
    return refused;
  }
  if (whole || std::find(which.begin(), which.end(), "Rules") != which.end()) {
    if (Error err = rules::CheckUsable(user.Rules); !err.ok())
      return {400, Wrapf("rules: %w", err)};
  }

  if (Error err = d.store->Users->Update(user, which); !err.ok()) {
    // The account can still vanish between the Get above and this call, since they are separate
    // transactions; that gives 404 too.
    return {err == errors::ErrNotExist ? 404 : 500, err};
  }
  return {200, {}};
}

}  // namespace

const json::Table<modifyRequest>& modifyRequest::JsonTable() {
  static const json::Table<modifyRequest> table(
      "modifyRequest", {json::Member("What", "what", &modifyRequest::What),
                        json::Member("Which", "which", &modifyRequest::Which)});
  return table;
}

const json::Table<modifyUserRequest>& modifyUserRequest::JsonTable() {
  using R = modifyUserRequest;
  // What and Which are inherited, so &R::What is a pointer to a member of modifyRequest. Naming R
  // explicitly converts it, where deduction would pick the base.
  static const json::Table<R> table(
      "modifyUserRequest", {json::Member<R, std::string>("What", "what", &R::What),
                            json::Member<R, json::List<std::string>>("Which", "which", &R::Which),
                            json::Member("Data", "data", &R::Data)});
  return table;
}

// Spelled as titleCase leaves them. "Password" is absent because userPut decides it by
// LockPassword.
const std::array<std::string_view, 6> NonModifiableFieldsForNonAdmin = {
    "Username", "Scope", "LockPassword", "Perm", "Commands", "Rules"};

std::string titleCase(std::string_view text) {
  const std::vector<Char> chars = decodeChars(text);
  std::string out;
  out.reserve(text.size());
  bool in_word = false;
  bool titled = false;  // the current word's first cased letter has been met
  for (size_t i = 0; i < chars.size(); ++i) {
    const utf8proc_int32_t cp = chars[i].cp;
    // A joining mark counts only inside a word and with a word character right after it. In "e.g.
    // this" the first stop is followed by "g" and joins; the second is followed by a space and
    // ends the word.
    const bool word = isWordChar(cp) || (in_word && isMidWord(cp) && i + 1 < chars.size() &&
                                         isWordChar(chars[i + 1].cp));
    if (!word) {
      in_word = false;
      out.append(chars[i].bytes);
      continue;
    }
    if (!in_word) {
      in_word = true;
      titled = false;
    }
    // Characters without case are passed over until a cased one comes, so "1st" becomes "1St".
    if (!titled && isCased(cp)) {
      titled = true;
      // Four bytes hold the longest UTF-8 sequence. The new form may differ in length from the
      // old: the two-byte long s becomes a one-byte "S".
      utf8proc_uint8_t buf[4];
      const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_totitle(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      continue;
    }
    out.append(chars[i].bytes);
  }
  return out;
}

Result<uint64_t> getUserID(const web::Request& r) {
  const std::string text = r.Var("id");
  uint64_t id = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no spaces and takes no sign for an unsigned type, so " 1", "+1" and "-1"
  // fail; an empty text fails as well, while "007" reads as 7.
  auto [at, ec] = std::from_chars(text.data(), end, id);
  if (ec == std::errc::result_out_of_range) {
    return Error::New(fmt::format("parsing user id {:?}: value out of range", text));
  }
  // The end check refuses trailing text: "1x" parses as 1 but stops before the "x".
  if (ec != std::errc() || at != end) {
    return Error::New(fmt::format("parsing user id {:?}: not a decimal number", text));
  }
  return id;
}

Result<modifyUserRequest> getUser(web::ResponseWriter& w, web::Request& r) {
  return getUser(w, r, users::User{});
}

Result<modifyUserRequest> getUser(web::ResponseWriter&, web::Request& r, users::User prefill) {
  if (!r.body) return errors::ErrEmptyRequest;
  Result<boost::json::value> body = parseJSONBody(r);
  if (!body.ok()) return body.error();
  modifyUserRequest req;
  req.Data = std::move(prefill);
  // Reading keeps the members of a nested record that its object leaves out; a record the body
  // gives replaces the prefilled one whole instead.
  const boost::json::object* data = nullptr;
  if (const boost::json::object* top = body->if_object()) {
    for (const auto& member : *top) {
      // Matched without regard to case, since the decoder also accepts "Data". If several members
      // match, the last one decides.
      if (boost::algorithm::iequals(std::string_view(member.key()), "data")) {
        data = member.value().if_object();
      }
    }
  }
  if (data != nullptr) {
    for (const auto& member : *data) {
      const std::string_view key = member.key();
      // Emptied before decoding, or "perm": {} would leave the prefilled permissions standing.
      // Members not reset here keep their prefilled value when the body omits them.
      if (boost::algorithm::iequals(key, "perm")) req.Data.Perm = {};
      if (boost::algorithm::iequals(key, "sorting")) req.Data.Sorting = {};
    }
  }
  if (Error err = json::DecodeValue(*body, req); !err.ok()) return err;
  // Case matters here, unlike in member names: "User" is refused.
  if (req.What != "user") return errors::ErrInvalidDataType;
  return req;
}

handleFunc withSelfOrAdmin(handleFunc fn) {
  // withUser runs first, so a request without a valid login gets 401 before its id is looked at. A
  // malformed id is 500 even for an administrator.
  return withUser([fn = std::move(fn)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    Result<uint64_t> id = getUserID(r);
    if (!id.ok()) return {500, id.error()};
    if (d.user->ID != *id && !d.user->Perm.Admin) return {403, {}};
    d.raw = *id;
    return fn(w, r, d);
  });
}

// The list and creation address no single account, so they take withAdmin and must not call
// addressedID.
const handleFunc usersGetHandler = withAdmin(usersGet);
const handleFunc userGetHandler = withSelfOrAdmin(userGet);
const handleFunc userPostHandler = withAdmin(userPost);
const handleFunc userPutHandler = withSelfOrAdmin(userPut);
const handleFunc userDeleteHandler = withSelfOrAdmin(userDelete);

}  // namespace quenlow::http
