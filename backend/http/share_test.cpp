/*
 * Runs the share handlers through the request frame against a fresh database, from token check to
 * stored link. Send signs a request for one of the fixture's users and passes it through handle,
 * Create and Created wrap the creation round trip, and SaveLink writes a link straight to the
 * store where a test needs a path or owner that creation would not produce. SeamUsers sits in
 * front of the users store to stage a lost race or a failing save. Tests that touch the global
 * settings::Config restore it on leaving, since the other tests share it.
 */
#include "backend/http/share.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/db_test_util.h"
#include "backend/http/http_test_util.h"
#include "backend/http/public.h"
#include "backend/settings/config.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/io/io.h"
#include "platform/jwt/jws.h"
#include "platform/log/log.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

constexpr std::string_view kKey = "share-test-key";
constexpr std::string_view kPrefix = "/api/share";
constexpr std::string_view kStoredHash =
    "$2a$10$stored.hash.that.must.not.leave.the.server.............";

using testing::NowSeconds;
using testing::ParseReply;
using testing::PeerChecks;

// The hashes of a JSON array of links, in reply order.
std::vector<std::string> Hashes(const web::Recorder& w) {
  // A reply that is no array comes back as one odd element holding the body, so a failing matcher
  // prints what the server really said.
  std::vector<std::string> out;
  boost::json::value v = ParseReply(w);
  if (!v.is_array()) return {"not an array: " + w.body()};
  for (const boost::json::value& link : v.as_array()) {
    out.emplace_back(link.as_object().at("hash").as_string());
  }
  return out;
}

// A users store that passes through to another, except that it can hide the public user from
// the first reads (as if another process made him meanwhile) or fail every save.
class SeamUsers final : public users::Store {
 public:
  explicit SeamUsers(std::shared_ptr<users::Store> inner) : inner_(std::move(inner)) {}

  int hidden_reads = 0;
  Error save_error;

  Error Delete(const users::Identifier& id) override { return inner_->Delete(id); }
  Result<users::User> Get(std::string_view base, const users::Identifier& id) override {
    // Only lookups by name spend the counter. Lookups by id go straight through, so reading a
    // signed-in user by his id neither fails nor uses up a hidden read.
    if (hidden_reads > 0 && std::holds_alternative<std::string>(id)) {
      --hidden_reads;
      return errors::ErrNotExist;
    }
    return inner_->Get(base, id);
  }
  Result<std::vector<users::User>> Gets(std::string_view base) override {
    return inner_->Gets(base);
  }
  int64_t LastUpdate(uint64_t id) const override { return inner_->LastUpdate(id); }
  Error Save(users::User& user) override {
    // The default save_error is a success, which lets saves through until a test sets it.
    if (!save_error.ok()) return save_error;
    return inner_->Save(user);
  }
  Error Update(users::User& user, const std::vector<std::string>& fields) override {
    return inner_->Update(user, fields);
  }

 private:
  std::shared_ptr<users::Store> inner_;
};

// A fresh database file with the stores on it, signed-in users and a way to send them through
// the request frame:
//   1 admin (administrator, may share), 2 ann (scope users/ann, may share),
//   3 rooty (scope ".", may share), 4 nosy (scope ".", may not share).
class ShareTest : public testing::DatabaseTest {
 protected:
  // The database numbers users in the order they are saved, so these values must follow the
  // AddUser calls in SetUp.
  enum : uint64_t { kAdmin = 1, kAnn = 2, kRooty = 3, kNosy = 4 };

  void SetUp() override {
    // A fatal failure inside a helper only leaves that helper; the wrapper makes SetUp stop as
    // well, before it uses a database that did not open.
    ASSERT_NO_FATAL_FAILURE(OpenDatabase("share"));
    server_.Root = "/srv";

    settings::Settings st;
    // The stored key must equal the one Token signs with, or each request with a token would be
    // refused.
    st.Auth.Key = json::Bytes(kKey.begin(), kKey.end());
    ASSERT_TRUE(store_.Settings->Save(st).ok());

    AddUser("admin", ".", true, true);
    AddUser("ann", "users/ann", false, true);
    AddUser("rooty", ".", false, true);
    AddUser("nosy", ".", false, false);
  }

  // Stored as carried (no hashing), so the fixture stays fast.
  void AddUser(std::string name, std::string scope, bool admin, bool share) {
    users::User u;
    u.Username = std::move(name);
    u.Password = std::string(kStoredHash);
    u.Scope = std::move(scope);
    u.Perm.Admin = admin;
    u.Perm.Share = share;
    ASSERT_TRUE(db_->Save(u).ok());
  }

  std::string Token(uint64_t id) { return testing::UserToken(id, kKey); }

  // Sends method target (under the route prefix) as user (none for 0) with body, if any.
  web::Recorder Send(const handleFunc& fn, std::string method, std::string_view path, uint64_t user,
                     std::optional<std::string> body = std::nullopt) {
    // No body leaves the reader null, while an empty string gives a reader with nothing in it.
    // Both must be refused by creation, and RefusedBodies tests them separately.
    std::shared_ptr<io::Reader> reader;
    if (body) reader = std::make_shared<io::StringReader>(*body);
    // The path is appended to the prefix without a slash between them, so a case such as "secret/"
    // reaches the handler with no leading slash, which the handlers must cope with.
    Result<web::Request> r =
        web::NewRequest(std::move(method), std::string(kPrefix) + std::string(path), reader);
    EXPECT_TRUE(r.ok()) << path;
    web::Recorder w;
    if (!r.ok()) return w;
    if (user != 0) r->header.Set("X-Auth", Token(user));
    handle(fn, std::string(kPrefix), &store_, &server_)(w, *r);
    return w;
  }

  web::Recorder Create(std::string_view path, uint64_t user, std::string body) {
    return Send(sharePostHandler, "POST", path, user, std::move(body));
  }

  // The link of a creation reply.
  share::Link Created(const web::Recorder& w) {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets a partly filled or default link and the test runs on.
    share::Link link;
    EXPECT_EQ(w.status(), 200) << w.body();
    EXPECT_TRUE(json::Decode(std::string_view(w.body()), link).ok()) << w.body();
    return link;
  }

  void SaveLink(std::string hash, std::string path, uint64_t user, int64_t expire = 0) {
    // Goes around creation, so the path is stored exactly as written and the user id is free to
    // choose, for example one that does not fit the path.
    share::Link l;
    l.Hash = std::move(hash);
    l.Path = std::move(path);
    l.UserID = user;
    l.Expire = expire;
    ASSERT_TRUE(store_.Share->Save(l).ok());
  }

  bool Stored(std::string_view hash) { return store_.Share->GetByHash(hash).ok(); }

  Result<users::User> PublicUser() { return store_.Users->Get("", users::ByName("publicUser")); }

};

TEST_F(ShareTest, GuardWantsATokenAndTheSharePermission) {
  const struct {
    const char* name;
    const handleFunc* fn;
    const char* method;
  } handlers[] = {{"list", &shareListHandler, "GET"},
                  {"gets", &shareGetsHandler, "GET"},
                  {"delete", &shareDeleteHandler, "DELETE"},
                  {"post", &sharePostHandler, "POST"}};
  for (const auto& h : handlers) {
    // User 0 sends no token, and that is 401; nosy is signed in but lacks the permission, and that
    // is 403. The guard therefore has to identify the user before it looks at his permission.
    EXPECT_EQ(Send(*h.fn, h.method, "/abc", 0, "{}").status(), 401) << h.name;
    web::Recorder denied = Send(*h.fn, h.method, "/abc", kNosy, "{}");
    EXPECT_EQ(denied.status(), 403) << h.name;
    EXPECT_EQ(denied.body(), "403 Forbidden\n") << h.name;
  }
  EXPECT_FALSE(PublicUser().ok()) << "a refused creation made the public user";
  for (const auto& h : handlers) {
    // The four handlers answer this request differently, so the test asks only that the guard lets
    // rooty through.
    EXPECT_NE(Send(*h.fn, h.method, "/abc", kRooty, "{}").status(), 403) << h.name;
  }
}

TEST_F(ShareTest, CreatesLinksWithoutPassword) {
  // Empty strings and absent fields must mean the same: no password and no expiry.
  for (const char* body : {R"({"password":"","expires":"","unit":""})", "{}"}) {
    web::Recorder w = Create("/docs", kRooty, body);
    ASSERT_EQ(w.status(), 200) << body;
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");
    const boost::json::object o = ParseReply(w).as_object();
    // The hash is used as a path element of the public address, so its alphabet holds only
    // characters that need no escaping there.
    EXPECT_THAT(std::string(o.at("hash").as_string()), MatchesRegex("[A-Za-z0-9_-]{8}"));
    EXPECT_EQ(o.at("path"), "/docs");
    EXPECT_EQ(o.at("expire"), 0);
    // Without a password both keys are left out of the JSON altogether instead of being sent as
    // empty strings.
    EXPECT_FALSE(o.contains("password_hash")) << w.body();
    EXPECT_FALSE(o.contains("token")) << w.body();
    EXPECT_TRUE(Stored(o.at("hash").as_string())) << body;
  }
}

TEST_F(ShareTest, PasswordGivesBcryptHashAndToken) {
  log::Capture capture;
  web::Recorder w = Create("/docs", kRooty, R"({"password":"open sesame"})");
  ASSERT_EQ(w.status(), 200) << w.body();
  const share::Link link = Created(w);
  // A bcrypt hash is 60 characters long: 7 for the version and cost prefix, then 53 for salt and
  // digest.
  EXPECT_THAT(link.PasswordHash, MatchesRegex("\\$2a\\$10\\$.{53}"));
  EXPECT_THAT(link.Token, MatchesRegex("[A-Za-z0-9_-]{32}"));
  EXPECT_TRUE(PeerChecks(link.PasswordHash, "open sesame"));
  EXPECT_FALSE(PeerChecks(link.PasswordHash, "open sesam"));
  Result<share::Link> stored = store_.Share->GetByHash(link.Hash);
  ASSERT_TRUE(stored.ok());
  // The creator's reply carries the same link as the store, hash and token included.
  EXPECT_EQ(*stored, link);
  // The capture was opened before the creation, so a line logged at any stage of it would show up
  // here.
  for (const std::string& line : capture.Messages()) {
    EXPECT_THAT(line, Not(HasSubstr("sesame")));
  }
}

TEST_F(ShareTest, PasswordAdmitsVisitorsOfTheLink) {
  // A destructor does the restoring because a failed ASSERT returns from the test early, and the
  // saved settings must come back then too.
  struct RestoreConfig {
    ~RestoreConfig() { settings::Config = saved; }
    settings::Settings saved = settings::Config;
  } restore;
  // The link is opened by a visitor here, so the root moves from /srv to a real directory that
  // contains the shared docs folder.
  const std::filesystem::path root = dir_ / "root";
  std::filesystem::create_directories(root / "docs");
  server_.Root = root.string();
  const share::Link link = Created(Create("/docs", kRooty, R"({"password":"open sesame"})"));

  // The password header is decoded like a query value, so "%20" and "+" both stand for the space
  // in "open sesame". An empty token must not pass as a match any more than a wrong one.
  const struct {
    const char* query;
    std::optional<std::string> password;
    int status;
  } cases[] = {
      {"", "open sesame", 200},       {"", "open%20sesame", 200},
      {"", "open+sesame", 200},       {"", "open sesam", 401},
      {"", std::nullopt, 401},        {"?token=nope", std::nullopt, 401},
      {"?token=", std::nullopt, 401},
  };
  for (const auto& c : cases) {
    Result<web::Request> r = web::NewRequest("GET", "/api/public/share/" + link.Hash + c.query);
    ASSERT_TRUE(r.ok());
    if (c.password) r->header.Set("X-SHARE-PASSWORD", *c.password);
    web::Recorder w;
    handle(publicShareHandler, "/api/public/share/", &store_, &server_)(w, *r);
    EXPECT_EQ(w.status(), c.status) << c.query << " " << c.password.value_or("(none)");
  }
  // The token alone admits the visitor; no password header is sent.
  Result<web::Request> r =
      web::NewRequest("GET", "/api/public/share/" + link.Hash + "?token=" + link.Token);
  ASSERT_TRUE(r.ok());
  web::Recorder w;
  handle(publicShareHandler, "/api/public/share/", &store_, &server_)(w, *r);
  EXPECT_EQ(w.status(), 200) << w.body();
}

TEST_F(ShareTest, ExpiryUnits) {
  // An unknown unit counts as hours, and units are case-sensitive: 2 "weeks" are 7200 seconds, and
  // 1 "Days" is 3600. A negative count is accepted and gives a link that has already expired. An
  // explicit "0" means now, unlike an empty string, which makes the link permanent.
  const struct {
    const char* expires;
    const char* unit;
    int64_t seconds;
  } cases[] = {
      {"2", "days", 2 * 86400}, {"2", "weeks", 2 * 3600}, {"2", "hours", 2 * 3600},
      {"2", "", 2 * 3600},      {"3", "minutes", 180},    {"+5", "seconds", 5},
      {"-1", "seconds", -1},    {"0", "seconds", 0},      {"1", "Days", 3600},
  };
  for (const auto& c : cases) {
    // The server reads its own clock during the request, so the expiry is only known to lie
    // between the two readings taken around it. An exact comparison would fail whenever the second
    // changes in between.
    const int64_t before = NowSeconds();
    web::Recorder w =
        Create("/f", kRooty, fmt::format(R"({{"expires":"{}","unit":"{}"}})", c.expires, c.unit));
    const int64_t after = NowSeconds();
    ASSERT_EQ(w.status(), 200) << c.expires << " " << c.unit << ": " << w.body();
    const int64_t expire = ParseReply(w).as_object().at("expire").as_int64();
    EXPECT_GE(expire, before + c.seconds) << c.expires << " " << c.unit;
    EXPECT_LE(expire, after + c.seconds) << c.expires << " " << c.unit;
  }
}

TEST_F(ShareTest, RefusedBodies) {
  // The range cases overflow at different points. Twenty nines do not fit a 64-bit integer at all.
  // 3000000 days do, but they are 259200000000 seconds, about 2.6e20 nanoseconds against a limit
  // near 9.2e18. -9223372037 seconds lies just below the lowest value, about -9223372036.85
  // seconds.
  const struct {
    std::optional<std::string> body;
    int status;
    const char* logged;  // part of the frame's log line
  } cases[] = {
      {R"({"expires":"abc"})", 500, "not a decimal integer"},
      {R"({"expires":"1.5"})", 500, "not a decimal integer"},
      {R"({"expires":"+-1"})", 500, "not a decimal integer"},
      {R"({"expires":" 1"})", 500, "not a decimal integer"},
      {R"({"expires":"99999999999999999999"})", 500, "out of range"},
      {R"({"expires":"3000000","unit":"days"})", 500, "out of range"},
      {R"({"expires":"-9223372037","unit":"seconds"})", 500, "out of range"},
      {R"({"expires":5})", 400, "failed to decode body: "},
      {R"({"password":true})", 400, "failed to decode body: "},
      {"not json", 400, "failed to decode body: "},
      {"", 400, "failed to decode body: "},
      {std::nullopt, 400, "failed to decode body: "},
  };
  for (const auto& c : cases) {
    // A new capture for each case lets the test demand exactly one log line for each refusal.
    log::Capture capture;
    web::Recorder w = Send(sharePostHandler, "POST", "/f", kRooty, c.body);
    const std::string name = c.body.value_or("(no body)");
    EXPECT_EQ(w.status(), c.status) << name;
    ASSERT_EQ(capture.Messages().size(), 1u) << name;
    EXPECT_THAT(capture.Messages()[0], HasSubstr(c.logged)) << name;
  }
  // A refused body must leave nothing behind in the store.
  EXPECT_THAT(store_.Share->All().value(), IsEmpty());
}

TEST_F(ShareTest, PasswordTooLongForBcrypt) {
  web::Recorder w =
      Create("/f", kRooty, fmt::format(R"({{"password":"{}"}})", std::string(73, 'p')));
  EXPECT_EQ(w.status(), 500);
  share::CreateBody body;
  body.Password = std::string(73, 'p');
  SharePasswordHash got = getSharePasswordHash(body);
  EXPECT_EQ(got.status, 500);
  EXPECT_THAT(got.err.message(), HasSubstr("failed to hash password: "));
  EXPECT_TRUE(got.hash.empty());
  // No password is not a failure: the hash is simply empty.
  EXPECT_EQ(getSharePasswordHash(share::CreateBody{}).hash, "");
}

TEST_F(ShareTest, LinkPathIsInsideTheCreatorsScope) {
  // The request path is cleaned before it is joined to the scope, so ".." stops at the creator's
  // own root: ann's "/../bob" becomes "/bob" and then "/users/ann/bob". The escaped "%2e%2e" is
  // decoded first and ends the same way. Sharing the whole server root stores an empty path, not
  // "/".
  const struct {
    uint64_t user;
    const char* path;
    const char* want;
  } cases[] = {
      {kRooty, "/docs/", "/docs"},
      {kRooty, "/", ""},
      {kRooty, "", ""},
      {kRooty, "/a/./b//c/../d", "/a/b/d"},
      {kAnn, "/docs/", "/users/ann/docs"},
      {kAnn, "/../bob", "/users/ann/bob"},
      {kAnn, "/", "/users/ann"},
      {kAnn, "/%2e%2e/%2e%2e/etc", "/users/ann/etc"},
  };
  for (const auto& c : cases) {
    const share::Link link = Created(Create(c.path, c.user, "{}"));
    EXPECT_EQ(link.Path, c.want) << c.user << " " << c.path;
  }
}

TEST_F(ShareTest, PublicUserIsMadeOnceFromTheDefaults) {
  struct RestoreConfig {
    ~RestoreConfig() { settings::Config = saved; }
    settings::Settings saved = settings::Config;
  } restore;
  // Locale and HideDotfiles should carry over to the public user. The administrator and share
  // permissions and the scope should not, or visitors without an account would act with them.
  settings::Config.UserDefaults.Locale = "fr";
  settings::Config.UserDefaults.HideDotfiles = true;
  settings::Config.UserDefaults.Perm.Admin = true;
  settings::Config.UserDefaults.Perm.Share = true;
  settings::Config.UserDefaults.Scope = "/somewhere";
  log::Capture capture;

  const share::Link first = Created(Create("/a", kAnn, "{}"));
  Result<users::User> made = PublicUser();
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(first.UserID, made->ID);
  // The fixture's users take ids 1 to 4.
  EXPECT_EQ(made->ID, 5u);
  EXPECT_EQ(made->Scope, "./");
  EXPECT_EQ(made->ViewMode, "normal");
  EXPECT_TRUE(made->LockPassword);
  EXPECT_EQ(made->Locale, "fr");
  EXPECT_TRUE(made->HideDotfiles);
  users::Permissions only;
  only.Create = true;
  only.Download = true;
  EXPECT_EQ(made->Perm, only);
  EXPECT_THAT(made->Password, MatchesRegex("\\$2a\\$10\\$.{53}"));

  const share::Link second = Created(Create("/b", kRooty, "{}"));
  EXPECT_EQ(second.UserID, made->ID);
  Result<users::User> again = PublicUser();
  ASSERT_TRUE(again.ok());
  // Fs is cleared on both sides so that the comparison covers the stored fields alone.
  made->Fs = again->Fs = nullptr;
  EXPECT_EQ(*again, *made);
  // Two creations but one line: the second found the user and saved nobody.
  EXPECT_THAT(capture.Messages(), ElementsAre("Saving new user: publicUser"));
}

TEST_F(ShareTest, PublicUserMadeElsewhereIsReadBack) {
  auto seam = std::make_shared<SeamUsers>(store_.Users);
  store_.Users = seam;
  users::User elsewhere;
  elsewhere.Username = "publicUser";
  elsewhere.Password = std::string(kStoredHash);
  // Saved through db_, past the seam, as another process would do it.
  ASSERT_TRUE(db_->Save(elsewhere).ok());
  Result<users::User> stored = PublicUser();
  ASSERT_TRUE(stored.ok());
  // Set only after PublicUser() above, because that is a lookup by name too and would have used up
  // one of the two hidden reads.
  seam->hidden_reads = 2;  // both reads before the save miss him

  log::Capture capture;
  const share::Link link = Created(Create("/a", kRooty, "{}"));
  // The save is attempted, as the log line shows, but the name is already taken. The link must get
  // the id of the user who is there, not the 0 of the one that was never stored.
  EXPECT_EQ(link.UserID, stored->ID);
  EXPECT_NE(link.UserID, 0u);
  EXPECT_THAT(capture.Messages(), ElementsAre("Saving new user: publicUser"));
}

TEST_F(ShareTest, PublicUserThatCannotBeSavedIsLoggedAndLinkGoesOn) {
  auto seam = std::make_shared<SeamUsers>(store_.Users);
  store_.Users = seam;
  // Only saves fail from here on; the fixture's users are already stored and signing in still
  // works.
  seam->save_error = Error::New("disk full");
  log::Capture capture;
  const share::Link link = Created(Create("/a", kRooty, "{}"));
  // With nobody stored there is no id to give, so the link keeps 0. The creation still succeeds
  // and the link is saved.
  EXPECT_EQ(link.UserID, 0u);
  EXPECT_TRUE(Stored(link.Hash));
  EXPECT_THAT(capture.Messages(), ElementsAre("error handling share user profile"));
}

TEST_F(ShareTest, RacingCreationsStoreOnePublicUser) {
  constexpr int kThreads = 4;
  // Sized before the threads start, so each one writes to its own element and needs no lock.
  std::vector<share::Link> links(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { links[i] = Created(Create("/race", kRooty, "{}")); });
  }
  // All threads must have ended before links and the store are read below.
  for (std::thread& t : threads) t.join();

  Result<std::vector<users::User>> all = store_.Users->Gets("");
  ASSERT_TRUE(all.ok());
  const auto publics = std::count_if(
      all->begin(), all->end(), [](const users::User& u) { return u.Username == "publicUser"; });
  // Without serialisation several threads could find the user missing and each try to make him.
  EXPECT_EQ(publics, 1);
  Result<users::User> pub = PublicUser();
  ASSERT_TRUE(pub.ok());
  for (const share::Link& link : links) {
    EXPECT_EQ(link.UserID, pub->ID);
    EXPECT_TRUE(Stored(link.Hash)) << link.Hash;
  }
}

TEST_F(ShareTest, CreationRefusesWhatTheCreatorMayNotSee) {
  Result<settings::Settings> st = store_.Settings->Get();
  ASSERT_TRUE(st.ok());
  rules::Rule global;
  global.Path = "/secret";
  // Ann is now bound by two sets of rules: this global one, and below one of her own. Creation has
  // to respect both.
  st->Rules = std::vector<rules::Rule>{global};
  ASSERT_TRUE(store_.Settings->Save(*st).ok());
  Result<users::User> ann = store_.Users->Get("", users::ByID(kAnn));
  ASSERT_TRUE(ann.ok());
  rules::Rule own;
  own.Path = "/mine/hidden";
  ann->Rules = std::vector<rules::Rule>{own};
  // Naming the field limits the update to the rules; the rest of ann's record stays as it was.
  ASSERT_TRUE(store_.Users->Update(*ann, {"Rules"}).ok());

  // The spellings are cleaned before the rules see them, so "secret/" and "/x/../secret" are both
  // denied as "/secret". "/mine/hidden/a" falls to ann's own rule.
  for (const char* path : {"/secret", "/secret/x", "secret/", "/mine/hidden/a", "/x/../secret"}) {
    EXPECT_EQ(Create(path, kAnn, "{}").status(), 403) << path;
  }
  EXPECT_THAT(store_.Share->All().value(), IsEmpty());
  // Above a denied path is fine: its visitors are denied it as he is.
  EXPECT_EQ(Created(Create("/mine", kAnn, "{}")).Path, "/users/ann/mine");
  EXPECT_EQ(Create("/secretary", kRooty, "{}").status(), 403) << "prefix rules compare bytes";
}

TEST_F(ShareTest, ListsTheLinksTheUserMayManage) {
  AddUser("bob", "users/bob", false, true);  // 5
  const uint64_t kBob = 5;
  const int64_t later = NowSeconds() + 3600;
  SaveLink("h1", "/users/ann/x", kAnn, later + 10);
  SaveLink("h2", "/users/ann/x", kAnn, 0);
  // Stored without the leading slash and with a trailing one, yet it still counts as inside ann's
  // scope.
  SaveLink("h3", "users/ann/y/", kAnn, later);
  SaveLink("h4", "/z", kAdmin, later);
  SaveLink("h5", "/users/ann/gone", kAnn, NowSeconds() - 10);
  SaveLink("h6", "/users/annex", kAnn, later + 20);  // not inside her scope, whatever its id says
  // Made by ann through creation: stored with the public user's id, found by its path.
  const std::string made = Created(Create("/pub", kAnn, "{}")).Hash;

  // Sorted by user id, then expiry: h4 belongs to user 1; h2, h3, h1 and h6 belong to user 2 with
  // expiries 0, later, later + 10 and later + 20; the created link comes last, because the public
  // user was made after bob and has a higher id. The expired h5 is missing.
  EXPECT_THAT(Hashes(Send(shareListHandler, "GET", "/", kAdmin)),
              ElementsAre("h4", "h2", "h3", "h1", "h6", made));
  EXPECT_THAT(Hashes(Send(shareListHandler, "GET", "/", kAnn)),
              ElementsAre("h2", "h3", "h1", made));
  // Rooty is no administrator, but his scope is the whole root and holds every path, so he sees
  // what the administrator sees.
  EXPECT_THAT(Hashes(Send(shareListHandler, "GET", "/", kRooty)),
              ElementsAre("h4", "h2", "h3", "h1", "h6", made));
  web::Recorder none = Send(shareListHandler, "GET", "/", kBob);
  EXPECT_EQ(none.status(), 200);
  EXPECT_EQ(none.body(), "[]");
  EXPECT_EQ(Send(shareListHandler, "GET", "/", kNosy).status(), 403);
  EXPECT_FALSE(Stored("h5")) << "the expired link was not purged";
}

TEST_F(ShareTest, GetsFindsALinkByThePathCreationStores) {
  const std::string made = Created(Create("/docs/", kAnn, "{}")).Hash;  // /users/ann/docs
  SaveLink("g2", "/users/ann/docs/x", kAnn);
  SaveLink("g3", "/docs", kRooty);
  SaveLink("g4", "/users/ann/docs", kAdmin);
  // The path must match exactly, not as a prefix: "/docs/x" finds g2 alone, and "/" finds nothing
  // although links exist below it. Ann also gets g4, which carries the administrator's id, because
  // the path and not the id decides.
  const struct {
    uint64_t user;
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {kAnn, "/docs/", {made, "g4"}},
      {kAnn, "/docs", {made, "g4"}},
      {kAnn, "docs/./", {made, "g4"}},
      {kAnn, "/docs/x", {"g2"}},
      {kAnn, "/", {}},
      {kAnn, "/../docs", {made, "g4"}},  // cannot climb out of her scope
      {kAdmin, "/docs", {"g3"}},
      {kAdmin, "/users/ann/docs/", {made, "g4"}},
      {kRooty, "/docs", {"g3"}},
  };
  for (const auto& c : cases) {
    web::Recorder w = Send(shareGetsHandler, "GET", c.path, c.user);
    EXPECT_EQ(w.status(), 200) << c.user << " " << c.path;
    // Order is left out of the comparison: the reply keeps store order, and the hash of the
    // created link is random.
    EXPECT_THAT(Hashes(w), UnorderedElementsAreArray(c.want)) << c.user << " " << c.path;
  }
}

TEST_F(ShareTest, DeleteNeedsAHashAndARightToTheLink) {
  // Each link is saved with ann's id, so the outcomes for her depend on the path alone:
  // "/users/annex/docs" and "/users/ann/../bob" are refused in spite of the id. An empty link path
  // is the whole root, which rooty may manage and ann may not. A hash nobody has is a success for
  // her as well, while an empty one is refused even for the administrator.
  const struct {
    uint64_t user;
    const char* path;
    const char* link_path;  // the stored link's Path; nullptr for no link
    int status;
    bool deleted;
  } cases[] = {
      {kAdmin, "/abc", "/elsewhere", 200, true},
      {kAdmin, "/abc/", "/elsewhere", 200, true},
      {kAdmin, "/", "/elsewhere", 400, false},
      {kAdmin, "", "/elsewhere", 400, false},
      {kAdmin, "/abc", nullptr, 200, false},
      {kRooty, "/abc", "/anything/at/all", 200, true},
      {kRooty, "/abc", "", 200, true},
      {kAnn, "/abc", "/users/ann/docs", 200, true},
      {kAnn, "/abc/", "/users/ann", 200, true},
      {kAnn, "/abc", "users/ann/docs/", 200, true},
      {kAnn, "/abc", "/users/annex/docs", 403, false},
      {kAnn, "/abc", "/users", 403, false},
      {kAnn, "/abc", "", 403, false},
      {kAnn, "/abc", "/users/ann/../bob", 403, false},
      {kAnn, "/abc", nullptr, 200, false},
  };
  for (const auto& c : cases) {
    if (c.link_path != nullptr) SaveLink("abc", c.link_path, kAnn);
    web::Recorder w = Send(shareDeleteHandler, "DELETE", c.path, c.user);
    const std::string name =
        fmt::format("{} {} {}", c.user, c.path, c.link_path ? c.link_path : "-");
    EXPECT_EQ(w.status(), c.status) << name;
    // The link may remain only if there was one and the case does not delete it, so a refusal that
    // deleted anyway would be caught here.
    EXPECT_EQ(Stored("abc"), c.link_path != nullptr && !c.deleted) << name;
    // Clears the way for the next case, which uses the same hash. Deleting a hash that is already
    // gone has to succeed for this to hold.
    ASSERT_TRUE(store_.Share->Delete("abc").ok());
  }
}

}  // namespace
}  // namespace quenlow::http
