/*
 * Runs the account handlers against a real database file and checks status, reply, log and what is
 * stored afterwards. The first tests call titleCase, getUserID and getUser directly; the rest use
 * the UsersTest fixture, whose Send builds a request, signs it for a user and passes it through
 * handle as the server would. Many tests are tables of cases sharing one database, so a case that
 * changes an account affects those after it unless it is put back. Refusals are checked twice: by
 * the status and by the record being unchanged.
 */
#include "backend/http/users.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/db_test_util.h"
#include "backend/http/http_test_util.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/io/io.h"
#include "platform/jwt/jws.h"
#include "platform/log/log.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr std::string_view kKey = "users-test-key";
constexpr std::string_view kPrefix = "/api/users";
// Put into the database as it stands, so a test can tell an untouched password from a rehashed one
// by plain comparison.
constexpr std::string_view kStoredHash =
    "$2a$10$stored.hash.that.must.not.leave.the.server.............";

using testing::ParseReply;
using testing::PeerChecks;

// Hands the backend's users out in descending id order, so that sorting is the handler's work.
class ReversedUsers final : public users::Store {
 public:
  // Shares ownership of the wrapped store, so the fixture can replace store_.Users with a wrapper
  // around its former value.
  explicit ReversedUsers(std::shared_ptr<users::Store> inner) : inner_(std::move(inner)) {}

  Error Delete(const users::Identifier& id) override { return inner_->Delete(id); }
  Result<users::User> Get(std::string_view base, const users::Identifier& id) override {
    return inner_->Get(base, id);
  }
  Result<std::vector<users::User>> Gets(std::string_view base) override {
    Result<std::vector<users::User>> all = inner_->Gets(base);
    // The order is changed only in a successful result; an error passes through as it came.
    if (all.ok()) std::reverse(all->begin(), all->end());
    return all;
  }
  int64_t LastUpdate(uint64_t id) const override { return inner_->LastUpdate(id); }
  Error Save(users::User& user) override { return inner_->Save(user); }
  Error Update(users::User& user, const std::vector<std::string>& fields) override {
    return inner_->Update(user, fields);
  }

 private:
  std::shared_ptr<users::Store> inner_;
};

// A fresh database file with the stores on it and a server root of its own:
//   1 admin (administrator), 2 ann (scope /users/ann), 3 locky (password locked).
class UsersTest : public testing::DatabaseTest {
 protected:
  // These ids hold only because SetUp adds the three accounts in this order to a fresh database.
  // The next account created gets 4.
  enum : uint64_t { kAdmin = 1, kAnn = 2, kLocky = 3 };

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDatabase("http-users"));
    std::filesystem::create_directories(dir_ / "root");
    // Handlers see the reversed list through store_, while AddUser writes through db_ and goes
    // round the wrapper.
    store_.Users = std::make_shared<ReversedUsers>(store_.Users);
    server_.Root = (dir_ / "root").string();

    settings::Settings st;
    // Must be the key Token signs with, or the requests would be refused as not logged in.
    st.Auth.Key = json::Bytes(kKey.begin(), kKey.end());
    ASSERT_TRUE(store_.Settings->Save(st).ok());

    AddUser("admin", "/", true, false);
    AddUser("ann", "/users/ann", false, false);
    AddUser("locky", "/users/locky", false, true);
  }

  // Stored as carried (no hashing), so the fixture stays fast.
  void AddUser(std::string name, std::string scope, bool admin, bool locked) {
    users::User u;
    u.Username = std::move(name);
    u.Password = std::string(kStoredHash);
    u.Scope = std::move(scope);
    u.Locale = "en";
    u.Perm.Admin = admin;
    u.LockPassword = locked;
    ASSERT_TRUE(db_->Save(u).ok());
  }

  std::string Token(uint64_t id) { return testing::UserToken(id, kKey); }

  // Sends method to the route prefix as user (none for 0) with the route variable "id" (none
  // when absent) and body, if any.
  web::Recorder Send(const handleFunc& fn, std::string method, uint64_t user,
                     std::optional<std::string> id,
                     std::optional<std::string> body = std::nullopt) {
    std::shared_ptr<io::Reader> reader;
    // Without a body the reader stays null, which getUser reports as an empty request; an empty
    // string gives a reader with nothing in it, which fails as bad JSON instead.
    if (body) reader = std::make_shared<io::StringReader>(*body);
    std::string target(kPrefix);
    if (id) target += "/" + *id;
    Result<web::Request> r = web::NewRequest(std::move(method), target, reader);
    EXPECT_TRUE(r.ok()) << target;
    web::Recorder w;
    if (!r.ok()) return w;
    // Does the router's part, since no router runs here. An id of "" sets an empty variable, while
    // nullopt leaves it unset.
    if (id) r->vars["id"] = *id;
    // User 0 sends no token at all, which is how the 401 cases are made.
    if (user != 0) r->header.Set("X-Auth", Token(user));
    // The handler is wrapped anew for each request around the fixture's own store and server
    // section, so a test may change server_.Root between calls.
    handle(fn, std::string(kPrefix), &store_, &server_)(w, *r);
    return w;
  }

  // Uses the same id in the route; the body carries its own, so a test can make the two disagree.
  web::Recorder Put(uint64_t user, uint64_t id, std::string body) {
    return Send(userPutHandler, "PUT", user, std::to_string(id), std::move(body));
  }

  // Reads the record straight from the store, password hash and scope included, which the handlers
  // would blank.
  users::User Stored(uint64_t id) {
    Result<users::User> u = store_.Users->Get("", users::ByID(id));
    EXPECT_TRUE(u.ok()) << id;
    if (!u.ok()) return {};
    // Dropped so that two reads of one account compare equal by their stored members.
    u->Fs.reset();
    return *u;
  }

};

// The rows cover separators that break a word ("-", space), those that do not ("_", an apostrophe
// between letters), words that begin with a digit or with letters without case, and a stray byte
// that is not UTF-8.
TEST(TitleCase, FirstCasedLetterOfEachWordOnly) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"password", "Password"},
      {"viewMode", "ViewMode"},
      {"lockPassword", "LockPassword"},
      {"ID", "ID"},
      {"id", "Id"},
      {"all", "All"},
      {"hide dotfiles", "Hide Dotfiles"},
      {"hide_dotfiles", "Hide_dotfiles"},
      {"view-mode", "View-Mode"},
      {"don't stop", "Don't Stop"},
      {"e.g. this", "E.g. This"},
      {"a. b", "A. B"},
      {"1st place", "1St Place"},
      {"  two  ", "  Two  "},
      {"élan ñandú", "Élan Ñandú"},
      {"ǆemal", "ǅemal"},  // a digraph takes its title-case form, not its upper-case one
      {"ſcope", "Scope"},  // long s
      {"straße", "Straße"},
      {"日本 text", "日本 Text"},  // no case, but still a word
      {"\xff-abc", "\xff-Abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(titleCase(c.in), c.want) << c.in;
}

// Covers both ends of the range: 18446744073709551615 is the largest value that fits and one more
// must fail. An empty variable and an unset one must fail alike.
TEST(GetUserID, DecimalUnsigned64) {
  const struct {
    std::optional<std::string> var;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<web::Request> r = web::NewRequest("GET", "/");
    ASSERT_TRUE(r.ok());
    if (c.var) r->vars["id"] = *c.var;
    Result<uint64_t> id = getUserID(*r);
    const std::string name = c.var.value_or("(absent)");
    if (c.want) {
      ASSERT_TRUE(id.ok()) << name << ": " << id.error().message();
      EXPECT_EQ(*id, *c.want) << name;
    } else {
      EXPECT_FALSE(id.ok()) << name;
    }
  }
}

// The expected error is a fragment of the message: "json" for a body that does not parse or has
// the wrong shape, "invalid data type" for a well-formed body whose "what" is missing or not
// exactly "user".
TEST(GetUser, BodyChecks) {
  const struct {
    std::optional<std::string> body;
    std::string error;  // empty for success
  } cases[] = {
      {std::nullopt, "empty request"},
      {"", "json"},
      {"{", "json"},
      {"[]", "json"},
      {R"({"what":"share","data":{}})", "invalid data type"},
      {R"({"what":"User"})", "invalid data type"},
      {R"({"data":{"username":"x"}})", "invalid data type"},
      {R"({"what":"user","which":"locale"})", "json"},
      {R"({"what":"user","data":{"id":"one"}})", "json"},
      {R"({"what":"user"})", ""},
      {R"({"what":"user","data":null})", ""},
      {R"({"WHAT":"user","Which":["a","b"],"Data":{"username":"x","id":4}})", ""},
  };
  for (const auto& c : cases) {
    std::shared_ptr<io::Reader> body;
    if (c.body) body = std::make_shared<io::StringReader>(*c.body);
    Result<web::Request> r = web::NewRequest("POST", "/", body);
    ASSERT_TRUE(r.ok());
    web::Recorder w;
    Result<modifyUserRequest> req = getUser(w, *r);
    const std::string name = c.body.value_or("(no body)");
    if (c.error.empty()) {
      EXPECT_TRUE(req.ok()) << name << ": " << req.error().message();
    } else {
      ASSERT_FALSE(req.ok()) << name;
      EXPECT_THAT(req.error().message(), HasSubstr(c.error)) << name;
    }
  }
  Result<web::Request> r =
      web::NewRequest("POST", "/",
                      std::make_shared<io::StringReader>(
                          R"({"WHAT":"user","Which":["a","b"],"Data":{"username":"x","id":4}})"));
  ASSERT_TRUE(r.ok());
  web::Recorder w;
  Result<modifyUserRequest> req = getUser(w, *r);
  ASSERT_TRUE(req.ok());
  EXPECT_THAT(*req->Which, ElementsAre("a", "b"));
  EXPECT_EQ(req->Data.Username, "x");
  EXPECT_EQ(req->Data.ID, 4u);
  // The first call used up the body, so a second one on the same request must fail rather than
  // return an empty record.
  EXPECT_FALSE(getUser(w, *r).ok()) << "the body was read twice";
}

// The rows fix the order of the checks: no login gives 401 even with the id "abc", a bad id gives
// 500 even to an administrator, and then another's id gives 403. Id 99 passes for an administrator
// because the guard does not ask whether the account exists.
TEST_F(UsersTest, SelfOrAdminGuard) {
  const struct {
    uint64_t user;
    std::optional<std::string> id;
    int status;  // 0: the handler ran
  } cases[] = {
      {0, "2", 401},        {0, "abc", 401},   {kAnn, "abc", 500},
      {kAdmin, "abc", 500}, {kAnn, "", 500},   {kAnn, std::nullopt, 500},
      {kAnn, "1", 403},     {kAnn, "3", 403},  {kAnn, "99", 403},
      {kAnn, "2", 0},       {kAnn, "02", 0},   {kAdmin, "1", 0},
      {kAdmin, "3", 0},     {kAdmin, "99", 0},
  };
  for (const auto& c : cases) {
    // Stays empty unless the inner handler ran, which tells a refusal by the guard from a reply of
    // the handler.
    std::optional<uint64_t> seen;
    handleFunc spy = withSelfOrAdmin([&seen](web::ResponseWriter&, web::Request&, data& d) {
      seen = std::any_cast<uint64_t>(d.raw);
      return Reply{204, {}};
    });
    const std::string name = fmt::format("user {} id {}", c.user, c.id.value_or("(absent)"));
    web::Recorder w = Send(spy, "GET", c.user, c.id);
    if (c.status == 0) {
      EXPECT_EQ(w.status(), 204) << name;
      ASSERT_TRUE(seen.has_value()) << name;
      // "02" must arrive as 2, the same account as "2", so ann passes with it.
      EXPECT_EQ(*seen, std::stoull(*c.id)) << name;
    } else {
      EXPECT_EQ(w.status(), c.status) << name;
      EXPECT_FALSE(seen.has_value()) << name;
    }
  }
}

// The wrapper hands the users out as 3, 2, 1, so the expected order can only come from the
// handler's sort.
TEST_F(UsersTest, ListIsSortedWithoutPasswords) {
  EXPECT_EQ(Send(usersGetHandler, "GET", kAnn, std::nullopt).status(), 403);
  EXPECT_EQ(Send(usersGetHandler, "GET", 0, std::nullopt).status(), 401);

  web::Recorder w = Send(usersGetHandler, "GET", kAdmin, std::nullopt);
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");
  std::vector<std::string> rows;
  const boost::json::value list = ParseReply(w);
  for (const boost::json::value& u : list.as_array()) {
    const boost::json::object& o = u.as_object();
    // Packs each user into one line. The brackets make an empty password visible as "[]", and the
    // scope is still there because the reader is an administrator.
    rows.push_back(fmt::format(
        "{} {} [{}] {}", o.at("id").as_int64(), std::string(o.at("username").as_string()),
        std::string(o.at("password").as_string()), std::string(o.at("scope").as_string())));
  }
  EXPECT_THAT(rows, ElementsAre("1 admin [] /", "2 ann [] /users/ann", "3 locky [] /users/locky"));
}

// ann reads her own record with the scope blanked, while an administrator sees "/users/ann" for
// the same account. A null scope marks a refused case, whose body is not parsed.
TEST_F(UsersTest, ReadOne) {
  const struct {
    uint64_t user;
    uint64_t id;
    int status;
    const char* scope;  // expected "scope" member on success
  } cases[] = {
      {kAnn, kAnn, 200, ""},      {kAnn, kLocky, 403, nullptr}, {kAdmin, kAnn, 200, "/users/ann"},
      {kAdmin, kAdmin, 200, "/"}, {kAdmin, 99, 404, nullptr},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("user {} reads {}", c.user, c.id);
    log::Capture capture;
    web::Recorder w = Send(userGetHandler, "GET", c.user, std::to_string(c.id));
    ASSERT_EQ(w.status(), c.status) << name << ": " << w.body();
    if (c.status == 404) {
      // The client gets just the status text; the reason goes to the log.
      EXPECT_EQ(w.body(), "404 Not Found\n");
      EXPECT_THAT(capture.Messages(), Contains(HasSubstr("the resource does not exist")));
    }
    if (c.scope == nullptr) continue;
    const boost::json::object o = ParseReply(w).as_object();
    EXPECT_EQ(o.at("id"), c.id) << name;
    EXPECT_EQ(o.at("password"), "") << name;
    EXPECT_EQ(o.at("scope"), c.scope) << name;
  }
}

// The rows run in order on one database: ann is refused locky's account before she deletes her
// own, and the administrator deletes locky's last.
TEST_F(UsersTest, Delete) {
  const struct {
    uint64_t user;
    uint64_t id;
    int status;
  } cases[] = {
      {kAdmin, kAdmin, 403},  // user 1 stays, even for an administrator
      {kAnn, kLocky, 403},
      {kAnn, kAnn, 200},
      {kAdmin, kLocky, 200},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("user {} deletes {}", c.user, c.id);
    log::Capture capture;
    web::Recorder w = Send(userDeleteHandler, "DELETE", c.user, std::to_string(c.id));
    EXPECT_EQ(w.status(), c.status) << name;
    // Ties the stored state to the status: the account is gone after 200 and still there after a
    // refusal.
    EXPECT_EQ(store_.Users->Get("", users::ByID(c.id)).ok(), c.status != 200) << name;
    if (c.status == 200) {
      EXPECT_EQ(w.body(), "200 OK\n") << name;
    }
  }
  log::Capture capture;
  EXPECT_EQ(Send(userDeleteHandler, "DELETE", kAdmin, "1").body(), "403 Forbidden\n");
  EXPECT_THAT(capture.Messages(), Contains(HasSubstr("user with id 1 can't be deleted")));
}

// The body claims id 1, the administrator's, and a scope with spaces round it and no leading
// slash. The account must still get the next free id, 4, and the scope "/bob/docs".
TEST_F(UsersTest, CreateStoresHashAndHome) {
  log::Capture capture;
  web::Recorder w = Send(userPostHandler, "POST", kAdmin, std::nullopt,
                         R"({"what":"user","which":[],"data":{"id":1,"username":"bob",
                             "password":"s3cret pw","scope":" bob/docs ","locale":"fr"}})");
  ASSERT_EQ(w.status(), 201) << w.body();
  EXPECT_EQ(w.body(), "201 Created\n");
  EXPECT_EQ(w.header().Get("Location"), "/settings/users/4");
  EXPECT_THAT(capture.Messages(), Contains("user: bob, home dir: [/bob/docs]."));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "root" / "bob" / "docs"));

  const users::User bob = Stored(4);
  EXPECT_EQ(bob.Username, "bob");
  EXPECT_EQ(bob.Scope, "/bob/docs");
  EXPECT_EQ(bob.Locale, "fr");
  // The shape of a bcrypt hash at cost 10: a 7-character prefix and 53 more, 60 in all.
  EXPECT_THAT(bob.Password, MatchesRegex("\\$2a\\$10\\$.{53}"));
  EXPECT_TRUE(PeerChecks(bob.Password, "s3cret pw"));
  EXPECT_EQ(Stored(kAdmin).Username, "admin") << "an id in the body replaced another account";

  // With home directories on, a user without scope gets one under the base path.
  Result<settings::Settings> st = store_.Settings->Get();
  ASSERT_TRUE(st.ok());
  // Saved through the store, from which the next request takes its settings. The home is then
  // derived from the name: "Cy Ng" under "/home" gives "/home/Cy-Ng", the space turned into a
  // dash.
  st->Server.CreateUserDir = true;
  st->Server.UserHomeBasePath = "/home";
  ASSERT_TRUE(store_.Settings->Save(*st).ok());
  w = Send(userPostHandler, "POST", kAdmin, std::nullopt,
           R"({"what":"user","data":{"username":"Cy Ng","password":"x"}})");
  ASSERT_EQ(w.status(), 201) << w.body();
  EXPECT_EQ(w.header().Get("Location"), "/settings/users/5");
  EXPECT_EQ(Stored(5).Scope, "/home/Cy-Ng");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "root" / "home" / "Cy-Ng"));
}

// An empty logged matches any message, so those rows ask only that something was logged. A missing
// password and missing data fail in the same way, because absent data leaves the defaults, which
// have no password.
TEST_F(UsersTest, CreateRefusals) {
  const struct {
    uint64_t user;
    std::optional<std::string> body;
    int status;
    const char* logged;  // part of the frame's log line
  } cases[] = {
      {kAnn, R"({"what":"user","data":{"username":"x","password":"y"}})", 403, ""},
      {kAdmin, std::nullopt, 400, "empty request"},
      {kAdmin, "not json", 400, "json"},
      {kAdmin, R"({"what":"share","data":{"username":"x","password":"y"}})", 400,
       "invalid data type"},
      {kAdmin, R"({"what":"user","which":["all"],"data":{"username":"x","password":"y"}})", 400,
       ""},
      {kAdmin, R"({"what":"user","data":{"username":"x"}})", 400, "password is empty"},
      {kAdmin, R"({"what":"user"})", 400, "password is empty"},
      {kAdmin, R"({"what":"user","data":null})", 400, "password is empty"},
      {kAdmin, R"({"what":"user","data":{"username":"ann","password":"y","scope":"/x"}})", 500,
       "the resource already exists"},
  };
  for (const auto& c : cases) {
    const std::string name = c.body.value_or("(no body)");
    log::Capture capture;
    web::Recorder w = Send(userPostHandler, "POST", c.user, std::nullopt, c.body);
    EXPECT_EQ(w.status(), c.status) << name;
    EXPECT_FALSE(w.header().Has("Location")) << name;
    EXPECT_THAT(capture.Messages(), Contains(HasSubstr(c.logged))) << name;
  }
  Result<std::vector<users::User>> all = store_.Users->Gets("");
  ASSERT_TRUE(all.ok());
  // Just the three accounts of the fixture: no refused creation left a record behind.
  EXPECT_EQ(all->size(), 3u);
}

TEST_F(UsersTest, CreateWithoutHomeDirectory) {
  // A root that is a plain file: no home directory can be made below it.
  const std::filesystem::path file = dir_ / "plain";
  std::ofstream(file) << "x";
  // Taken up by the next Send, which passes server_ by address.
  server_.Root = file.string();
  log::Capture capture;
  web::Recorder w = Send(userPostHandler, "POST", kAdmin, std::nullopt,
                         R"({"what":"user","data":{"username":"dee","password":"y","scope":"d"}})");
  EXPECT_EQ(w.status(), 500);
  // Two messages are expected: this one from the handler itself, and below it the error it
  // returned, which names the directory.
  EXPECT_THAT(capture.Messages(), Contains("create user: failed to mkdir user home dir: []"));
  EXPECT_THAT(capture.Messages(), Contains(HasSubstr("failed to create user home dir: [/d]")));
  // A failed home must leave no account behind, or the name would be taken by a user without a
  // directory.
  EXPECT_FALSE(store_.Users->Get("", users::ByName("dee")).ok());
}

// The record sent differs from the stored one in restricted and free members alike, and only
// "which" varies. So a 200 must store the named members and ignore the rest, and a 403 must store
// none, even when an allowed name such as "locale" comes first.
TEST_F(UsersTest, NonAdminChanges) {
  const struct {
    uint64_t user;
    const char* which;  // JSON
    int status;
  } cases[] = {
      {kAnn, R"(["locale"])", 200},
      {kAnn, R"(["viewMode","locale"])", 200},
      {kAnn, R"(["scope"])", 403},
      {kAnn, R"(["perm"])", 403},
      {kAnn, R"(["commands"])", 403},
      {kAnn, R"(["rules"])", 403},
      {kAnn, R"(["username"])", 403},
      {kAnn, R"(["lockPassword"])", 403},
      {kAnn, R"(["Scope"])", 403},
      {kAnn, R"(["ſcope"])", 403},
      {kAnn, R"(["locale","scope"])", 403},
      {kAnn, R"(["locale","perm"])", 403},
      {kAnn, R"([])", 403},
      {kAnn, R"(null)", 403},
      {kAnn, R"(["all"])", 403},
      {kLocky, R"(["password"])", 403},
      {kLocky, R"(["locale","password"])", 403},
      {kLocky, R"(["locale"])", 200},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("user {} which {}", c.user, c.which);
    users::User before = Stored(c.user);
    // Starts from the stored record so that the id in the body matches the route; otherwise the
    // answer would be 400 before any of these checks.
    users::User sent = before;
    sent.Password = "new password";
    sent.Locale = "de";
    sent.ViewMode = "list";
    sent.Scope = "/";
    sent.Username = "someone";
    sent.LockPassword = false;
    sent.Perm.Admin = true;
    sent.Commands = std::vector<std::string>{"rm"};
    sent.Rules = std::vector<rules::Rule>(1);
    Result<std::string> data = json::Encode(sent);
    ASSERT_TRUE(data.ok());
    // Doubled braces are literal ones for fmt; the two single pairs take the case's "which" and
    // the encoded record.
    web::Recorder w = Put(c.user, c.user,
                          fmt::format(R"({{"what":"user","which":{},"data":{}}})", c.which, *data));
    EXPECT_EQ(w.status(), c.status) << name << ": " << w.body();
    users::User after = Stored(c.user);
    if (c.status != 200) {
      EXPECT_EQ(after, before) << name << ": a refused change was stored";
      continue;
    }
    EXPECT_EQ(after.Locale, "de") << name;
    EXPECT_EQ(after.Scope, before.Scope) << name;
    // A new password was sent but not named, so the old hash must still be there.
    EXPECT_EQ(after.Password, before.Password) << name;
    EXPECT_EQ(after.Perm, before.Perm) << name;
    // An empty field list writes the whole earlier record back, password hash included, as Update
    // does no hashing.
    ASSERT_TRUE(store_.Users->Update(before, {}).ok());  // back for the next case
  }
}

// In the second row the password is named twice in two spellings; hashing it twice would give a
// well-shaped hash that no longer matches "n3w pw". In the third, the administrator sets the
// password of an account that is locked for its owner.
TEST_F(UsersTest, PasswordChange) {
  const struct {
    uint64_t user;
    uint64_t id;
    const char* which;
  } cases[] = {
      {kAnn, kAnn, R"(["password"])"},
      {kAnn, kAnn, R"(["password","Password","locale"])"},  // hashed once, not twice
      {kAdmin, kLocky, R"(["password"])"},  // a locked password is the user's lock only
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("user {} id {} which {}", c.user, c.id, c.which);
    web::Recorder w =
        Put(c.user, c.id,
            fmt::format(R"({{"what":"user","which":{},"data":{{"id":{},"password":"n3w pw",
                            "locale":"de"}}}})",
                        c.which, c.id));
    ASSERT_EQ(w.status(), 200) << name << ": " << w.body();
    const users::User after = Stored(c.id);
    EXPECT_THAT(after.Password, MatchesRegex("\\$2a\\$10\\$.{53}")) << name;
    EXPECT_TRUE(PeerChecks(after.Password, "n3w pw")) << name;
  }
}

TEST_F(UsersTest, AdminWholeRecord) {
  // Three ways of asking for the whole record: an empty list, a lone "all" and null.
  for (const char* which : {R"([])", R"(["all"])", "null"}) {
    const std::string name = which;
    users::User sent = Stored(kAnn);
    sent.Scope = "/elsewhere";
    sent.Locale = "pt";
    // Sent empty, as a client would return a record it read from the server, where passwords are
    // blanked.
    sent.Password.clear();
    sent.Perm.Modify = true;
    Result<std::string> data = json::Encode(sent);
    ASSERT_TRUE(data.ok());
    web::Recorder w =
        Put(kAdmin, kAnn, fmt::format(R"({{"what":"user","which":{},"data":{}}})", which, *data));
    ASSERT_EQ(w.status(), 200) << name << ": " << w.body();
    EXPECT_EQ(w.body(), "200 OK\n");
    users::User after = Stored(kAnn);
    EXPECT_EQ(after.Password, kStoredHash) << name << ": an empty password replaced the stored one";
    EXPECT_EQ(after.Scope, "/elsewhere") << name;
    EXPECT_EQ(after.Locale, "pt") << name;
    EXPECT_TRUE(after.Perm.Modify) << name;
  }

  // A new password: its hash is stored, not the clear text and not a hash of a hash.
  web::Recorder w =
      Put(kAdmin, kAnn, R"({"what":"user","data":{"id":2,"username":"ann","password":"fresh"}})");
  ASSERT_EQ(w.status(), 200) << w.body();
  const users::User after = Stored(kAnn);
  EXPECT_THAT(after.Password, MatchesRegex("\\$2a\\$10\\$.{53}"));
  EXPECT_TRUE(PeerChecks(after.Password, "fresh"));
  // Change starts from an empty record, not from the stored one or the user defaults, so a scope
  // left out of a whole-record body ends up empty.
  EXPECT_EQ(after.Scope, "") << "the whole record was replaced";
}

// The 400 rows fail on the body: an id other than the route's, no id because data is missing or
// null, or a wrong "what". The 500 rows get as far as the store, which refuses the name or the
// update; "id" is among them because titleCase makes it "Id" while the member is "ID". The last
// row is stopped by the guard.
TEST_F(UsersTest, ChangeRefusals) {
  const struct {
    uint64_t user;
    uint64_t id;
    std::string body;
    int status;
  } cases[] = {
      {kAnn, kAnn, R"({"what":"user","which":["locale"],"data":{"id":3,"locale":"de"}})", 400},
      {kAnn, kAnn, R"({"what":"user","which":["locale"]})", 400},
      {kAnn, kAnn, R"({"what":"user","which":["locale"],"data":null})", 400},
      {kAnn, kAnn, R"({"what":"users","which":["locale"],"data":{"id":2}})", 400},
      {kAnn, kAnn, R"({"what":"user","which":["id"],"data":{"id":2}})", 500},
      {kAnn, kAnn, R"({"what":"user","which":["nothing"],"data":{"id":2}})", 500},
      {kAdmin, kAnn, R"({"what":"user","which":["id"],"data":{"id":2}})", 500},
      {kAdmin, kAnn, R"({"what":"user","which":["all","locale"],"data":{"id":2}})", 500},
      {kAdmin, kAnn, R"({"what":"user","data":{"id":2,"username":"locky"}})", 500},
      {kAnn, kLocky, R"({"what":"user","which":["locale"],"data":{"id":3,"locale":"de"}})", 403},
  };
  for (const auto& c : cases) {
    const users::User before = Stored(c.id);
    log::Capture capture;
    web::Recorder w = Put(c.user, c.id, c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    // Compares the addressed account, which in the last row is not the sender's.
    EXPECT_EQ(Stored(c.id), before) << c.body;
  }
  log::Capture capture;
  EXPECT_EQ(
      Put(kAdmin, kAnn, R"({"what":"user","which":["all","locale"],"data":{"id":2}})").status(),
      500);
  // The name in the message is in title case, which shows that "all" beside another name is
  // treated as an ordinary member name.
  EXPECT_THAT(capture.Messages(), Contains(HasSubstr("invalid field: All")));
}

// An administrator passes the guard with any id, so it is userPut's own lookup that must answer
// 404, for a whole record and for single members alike.
TEST_F(UsersTest, ModifyingAnAbsentUserCreatesNone) {
  const std::string bodies[] = {
      R"({"what":"user","data":{"id":99,"username":"ghost","password":"pw"}})",
      R"({"what":"user","which":["all"],"data":{"id":99,"username":"ghost"}})",
      R"({"what":"user","which":["locale"],"data":{"id":99,"locale":"de"}})",
  };
  for (const std::string& body : bodies) {
    log::Capture capture;
    web::Recorder w = Put(kAdmin, 99, body);
    EXPECT_EQ(w.status(), 404) << body;
    EXPECT_EQ(w.body(), "404 Not Found\n") << body;
  }
  Result<std::vector<users::User>> all = store_.Users->Gets("");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  EXPECT_FALSE(store_.Users->Get("", users::ByName("ghost")).ok());
}

TEST_F(UsersTest, ThePublicUsersNameIsReserved) {
  users::User pub;
  pub.Username = "publicUser";
  pub.Password = std::string(kStoredHash);
  pub.Scope = "./";
  // Saved directly to the database, because the creation handler would refuse this name.
  ASSERT_TRUE(db_->Save(pub).ok());  // id 4
  // Save fills in the id. The bodies below spell it out as 4, so they depend on this being the
  // fourth account.
  const uint64_t kPublic = pub.ID;

  const struct {
    const char* name;
    uint64_t id;  // 0: a creation
    std::string body;
    int status;
  } cases[] = {
      {"create it", 0, R"({"what":"user","data":{"username":"publicUser","password":"pw"}})", 400},
      {"rename to it", kAnn,
       R"({"what":"user","which":["username"],"data":{"id":2,"username":"publicUser"}})", 400},
      {"rename to it, whole record", kAnn,
       R"({"what":"user","data":{"id":2,"username":"publicUser","scope":"/users/ann"}})", 400},
      {"rename him", kPublic,
       R"({"what":"user","which":["username"],"data":{"id":4,"username":"mine"}})", 400},
      {"give him a password", kPublic,
       R"({"what":"user","which":["password"],"data":{"id":4,"password":"known"}})", 403},
      {"give him a password, whole record", kPublic,
       R"({"what":"user","data":{"id":4,"username":"publicUser","password":"known"}})", 403},
  };
  // In the last row the name is unchanged, so it is no rename and the password decides: 403, not
  // 400. Where the name itself is the trouble the answer is 400.
  for (const auto& c : cases) {
    log::Capture capture;
    web::Recorder w = c.id == 0 ? Send(userPostHandler, "POST", kAdmin, std::nullopt, c.body)
                                : Put(kAdmin, c.id, c.body);
    EXPECT_EQ(w.status(), c.status) << c.name << ": " << w.body();
  }
  EXPECT_EQ(Stored(kAnn).Username, "ann");
  EXPECT_EQ(Stored(kPublic).Username, "publicUser");
  EXPECT_EQ(Stored(kPublic).Password, kStoredHash);
  Result<std::vector<users::User>> all = store_.Users->Gets("");
  ASSERT_TRUE(all.ok());
  // The three accounts of the fixture and the public one; the refused creation added nothing.
  EXPECT_EQ(all->size(), 4u);

  // What is not his name or password an administrator may still change.
  web::Recorder w =
      Put(kAdmin, kPublic, R"({"what":"user","which":["locale"],"data":{"id":4,"locale":"de"}})");
  EXPECT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(Stored(kPublic).Locale, "de");
}

// With home directories on, the folder comes from the user name. The names in the loop differ from
// "ann" as text, so they are not taken, yet each must be refused with 409 because its home would
// be ann's.
TEST_F(UsersTest, ANewHomeIsNobodyElses) {
  Result<settings::Settings> st = store_.Settings->Get();
  ASSERT_TRUE(st.ok());
  st->Server.CreateUserDir = true;
  ASSERT_TRUE(store_.Settings->Save(*st).ok());
  std::filesystem::create_directories(dir_ / "root" / "users" / "ann");
  for (const char* name : {"a..nn", " ann", "ann ", "ann..", "..ann"}) {
    log::Capture capture;
    web::Recorder w =
        Send(userPostHandler, "POST", kAdmin, std::nullopt,
             fmt::format(R"({{"what":"user","data":{{"username":"{}","password":"pw"}}}})", name));
    EXPECT_EQ(w.status(), 409) << name << ": " << w.body();
    EXPECT_FALSE(w.header().Has("Location")) << name;
    // The account must be missing too, not just the reply refused.
    EXPECT_FALSE(store_.Users->Get("", users::ByName(name)).ok()) << name;
  }
  web::Recorder w = Send(userPostHandler, "POST", kAdmin, std::nullopt,
                         R"({"what":"user","data":{"username":"anna","password":"pw"}})");
  ASSERT_EQ(w.status(), 201) << w.body();
  // A longer name that merely begins with "ann" gets a folder of its own; sharing a prefix is not
  // sharing a home.
  EXPECT_EQ(Stored(4).Scope, "/users/anna");
}

TEST_F(UsersTest, RulesThatCannotBeAppliedAreRefusedByName) {
  // The raw string needs the "-" delimiter because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain one early. The first rule is usable and the
  // second is a lookahead, which must be refused.
  const std::string rules = R"-([{"path":"/a"},{"regex":true,"regexp":{"raw":"(?=secret)"}}])-";
  const struct {
    const char* name;
    uint64_t id;  // 0: a creation
    std::string body;
  } cases[] = {
      {"create", 0,
       R"({"what":"user","data":{"username":"bob","password":"pw","rules":)" + rules + "}}"},
      {"change the rules", kAnn,
       R"({"what":"user","which":["rules"],"data":{"id":2,"rules":)" + rules + "}}"},
      {"whole record", kAnn,
       R"({"what":"user","data":{"id":2,"username":"ann","rules":)" + rules + "}}"},
  };
  // Goes through the three places where rules can enter an account: creation, a change that names
  // them, and a whole record.
  for (const auto& c : cases) {
    const users::User before = Stored(kAnn);
    log::Capture capture;
    web::Recorder w = c.id == 0 ? Send(userPostHandler, "POST", kAdmin, std::nullopt, c.body)
                                : Put(kAdmin, c.id, c.body);
    EXPECT_EQ(w.status(), 400) << c.name << ": " << w.body();
    // Rules are counted from 1, so the second entry is "rule 2"; the leading "rules: " is added by
    // the handlers.
    EXPECT_THAT(capture.Messages(),
                Contains(HasSubstr("rules: rule 2: regular expression \"(?=secret)\"")))
        << c.name;
    EXPECT_EQ(Stored(kAnn), before) << c.name;
  }
  // The creation was refused before anything was stored.
  EXPECT_FALSE(store_.Users->Get("", users::ByName("bob")).ok());
}

}  // namespace
}  // namespace quenlow::http
