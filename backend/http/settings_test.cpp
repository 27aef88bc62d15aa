/*
 * Runs the settings handlers against a real database file and checks both the replies and what was
 * stored. Each test starts from settings with recognisable values that differ between this run's
 * configuration and the store, so a reply shows which source it came from. Requests go through
 * Send with a token signed by the stored key, and Stored reads the result back past the handlers.
 * A backend wrapped around the database's own can be told to fail a save.
 */
#include "backend/http/settings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/auth.h"
#include "backend/http/db_test_util.h"
#include "backend/http/http_test_util.h"
#include "backend/http/users.h"
#include "backend/settings/config.h"
#include "backend/settings/storage.h"
#include "backend/storage/database/settings_backend.h"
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

constexpr std::string_view kKey = "settings-test-key";
constexpr std::string_view kPrefix = "/api/settings";

using testing::ParseReply;

// Returns the member names in the order they were parsed, so that a comparison also checks the
// order in the reply. A value that is not an object gives one telling entry, which fails the
// comparison with a readable message instead of an exception from as_object.
std::vector<std::string> Keys(const boost::json::value& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return {"not an object"};
  for (const auto& member : v.as_object()) out.emplace_back(member.key());
  return out;
}

// The database's settings backend, with saving made to fail on demand.
class FlakySettings final : public settings::StorageBackend {
 public:
  explicit FlakySettings(std::shared_ptr<recordstore::Store> db) : inner_(std::move(db)) {}

  Error Get(settings::Settings& out) override { return inner_.Get(out); }
  Error GetServer(settings::Server& out) override { return inner_.GetServer(out); }
  Error Save(const settings::Settings& s) override {
    // Returns before the inner backend is reached, so a failed save leaves the database as it was.
    if (!save_error.ok()) return save_error;
    return inner_.Save(s);
  }
  Error SaveServer(const settings::Server& s) override { return inner_.SaveServer(s); }

  // Passes saves through while it is ok, as it is during SetUp; a test assigns an error to make
  // later saves fail.
  Error save_error;

 private:
  database::settingsBackend inner_;
};

// A fresh database file with settings carrying something in every member the handlers touch,
// an administrator (1) and a user who is not one (2), and start-up Config values.
class SettingsTest : public testing::DatabaseTest {
 protected:
  // The ids follow from the order in which SetUp saves the users: "admin" first, then "ann".
  enum : uint64_t { kAdmin = 1, kAnn = 2 };

  void SetUp() override {
    // Config is global to the process, so it is kept here and put back by TearDown; otherwise a
    // test's sign-up value would reach the next one.
    saved_config_ = settings::Config;
    settings::Config.Auth.Signup = false;
    server_.CreateUserDir = false;
    // Differs from the stored "/homes" below, so that a reply with "/start" can only come from
    // this run's server section.
    server_.UserHomeBasePath = "/start";

    ASSERT_NO_FATAL_FAILURE(OpenDatabase("http-settings"));
    std::filesystem::create_directories(dir_ / "root");
    auto flaky = std::make_unique<FlakySettings>(db_);
    // The pointer is taken before the backend is moved into the storage, which owns it from then
    // on. It is valid for as long as store_.Settings holds that backend.
    flaky_ = flaky.get();
    store_.Settings = settings::NewStorage(std::move(flaky));
    server_.Root = (dir_ / "root").string();

    settings::Settings st;
    // The same key signs the tokens made by Token, so requests are accepted without a login.
    st.Auth.Key = json::Bytes(kKey.begin(), kKey.end());
    st.Auth.Signup = false;
    st.Server.UserHomeBasePath = "/homes";
    st.UserDefaults.Locale = "fr";
    st.UserDefaults.ViewMode = "list";
    st.Frontend.Name = "Files";
    st.Shell = std::vector<std::string>{"/bin/sh", "-c"};
    st.Rules = std::vector<rules::Rule>(1);
    st.Rules->front().Path = "/secret";
    // "after_copy" is present without a list, which is not the same as absent: the store fills in
    // absent hooks with empty lists but leaves this one null, as the reading test expects.
    st.Commands = std::map<std::string, json::List<std::string>>{
        {"before_save", std::vector<std::string>{"echo b"}}, {"after_copy", std::nullopt}};
    ASSERT_TRUE(store_.Settings->Save(st).ok());

    for (const auto& [name, admin] : {std::pair("admin", true), std::pair("ann", false)}) {
      users::User u;
      u.Username = name;
      // Only a filler in the shape of a hash; no test here logs in with a password.
      u.Password = "$2a$10$not.a.real.hash.............................................";
      u.Perm.Admin = admin;
      ASSERT_TRUE(db_->Save(u).ok());
    }
  }

  void TearDown() override {
    DatabaseTest::TearDown();
    settings::Config = saved_config_;
  }

  std::string Token(uint64_t id) { return testing::UserToken(id, kKey); }

  // Calls the given handler directly, so the method name does not select one. User 0 sends no
  // token, and a missing body gives the request no reader at all, while an empty string gives it a
  // reader with nothing in it.
  web::Recorder Send(const handleFunc& fn, std::string method, uint64_t user,
                     std::optional<std::string> body = std::nullopt) {
    std::shared_ptr<io::Reader> reader;
    if (body) reader = std::make_shared<io::StringReader>(*body);
    Result<web::Request> r = web::NewRequest(std::move(method), std::string(kPrefix), reader);
    EXPECT_TRUE(r.ok());
    web::Recorder w;
    if (!r.ok()) return w;
    if (user != 0) r->header.Set("X-Auth", Token(user));
    handle(fn, std::string(kPrefix), &store_, &server_)(w, *r);
    return w;
  }

  web::Recorder Get() { return Send(settingsGetHandler, "GET", kAdmin); }
  web::Recorder Put(std::optional<std::string> body) {
    return Send(settingsPutHandler, "PUT", kAdmin, std::move(body));
  }

  // Reads through the storage rather than the reading handler, which would show this run's values
  // for sign-up and the home directories.
  settings::Settings Stored() {
    Result<settings::Settings> s = store_.Settings->Get();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : settings::Settings{};
  }

  settings::Settings saved_config_;
  // Not owned; the storage holds the backend.
  FlakySettings* flaky_ = nullptr;
};

TEST_F(SettingsTest, OnlyAdministrators) {
  for (const handleFunc* fn : {&settingsGetHandler, &settingsPutHandler}) {
    // Without a token the answer is 401, and with a valid token of a user who is no administrator
    // 403. Both handlers get both requests.
    EXPECT_EQ(Send(*fn, "GET", 0, "{}").status(), 401);
    EXPECT_EQ(Send(*fn, "PUT", kAnn, "{}").status(), 403);
  }
  EXPECT_EQ(Stored().Frontend.Name, "Files") << "a refused change was stored";
}

TEST_F(SettingsTest, ReadsConfigAndStoredSettings) {
  // Config now says true while the stored setting is false, so the expected true shows that the
  // reply follows Config.
  settings::Config.Auth.Signup = true;
  web::Recorder w = Get();
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");
  const boost::json::value v = ParseReply(w);
  EXPECT_THAT(Keys(v), ElementsAre("signup", "createUserDir", "userHomeBasePath", "defaults",
                                   "rules", "frontend", "shell", "commands"));
  const boost::json::object& o = v.as_object();
  EXPECT_EQ(o.at("signup"), true);
  EXPECT_EQ(o.at("createUserDir"), false);
  EXPECT_EQ(o.at("userHomeBasePath"), "/start");
  EXPECT_EQ(o.at("defaults").at("locale"), "fr");
  EXPECT_EQ(o.at("defaults").at("viewMode"), "list");
  EXPECT_EQ(o.at("rules").at(0).at("path"), "/secret");
  EXPECT_EQ(o.at("frontend").at("name"), "Files");
  EXPECT_EQ(o.at("shell"), boost::json::parse(R"(["/bin/sh","-c"])"));
  // The store filled the ten hook keys; they come back in ascending byte order.
  const std::vector<std::string> hooks = Keys(o.at("commands"));
  EXPECT_THAT(hooks, ElementsAre("after_copy", "after_delete", "after_rename", "after_save",
                                 "after_upload", "before_copy", "before_delete", "before_rename",
                                 "before_save", "before_upload"));
  EXPECT_EQ(o.at("commands").at("before_save"), boost::json::parse(R"(["echo b"])"));
  // Checked on the raw text, where null and the empty list stay distinct and the order of the
  // first two hooks is visible.
  EXPECT_NE(w.body().find(R"("commands":{"after_copy":null,"after_delete":[])"), std::string::npos)
      << w.body();
}

TEST_F(SettingsTest, ChangeAppliesToStoredSettingsNotConfig) {
  web::Recorder w = Put(R"({"signup":true,"createUserDir":true,"userHomeBasePath":"/people",
      "defaults":{"locale":"de","perm":{"create":true}},"rules":[],"frontend":{"name":"Box"},
      "shell":["bash","-c"],"commands":{"after_save":["sync"]}})");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(), "200 OK\n");

  const settings::Settings s = Stored();
  EXPECT_TRUE(s.Server.CreateUserDir);
  EXPECT_EQ(s.Server.UserHomeBasePath, "/people");
  EXPECT_EQ(s.UserDefaults.Locale, "de");
  // The body's defaults name no view mode, so the stored "list" is not kept: the member is emptied
  // and the store fills in "normal".
  EXPECT_EQ(s.UserDefaults.ViewMode, "normal") << "the store's default";
  EXPECT_TRUE(s.UserDefaults.Perm.Create);
  EXPECT_EQ(s.Frontend.Name, "Box");
  EXPECT_EQ(s.Shell, (std::vector<std::string>{"bash", "-c"}));
  EXPECT_EQ(s.Rules, std::vector<rules::Rule>{});
  ASSERT_TRUE(s.Commands.has_value());
  EXPECT_EQ(s.Commands->at("after_save"), (std::vector<std::string>{"sync"}));
  // The hook table is replaced and not merged. The earlier "echo b" is gone, and the store has
  // added the missing hook with an empty list.
  EXPECT_EQ(s.Commands->at("before_save"), std::vector<std::string>{});
  EXPECT_FALSE(s.Auth.Signup) << "signup is not the settings handler's to change";
  EXPECT_EQ(s.Auth.Key, json::Bytes(kKey.begin(), kKey.end()));
  EXPECT_FALSE(settings::Config.Auth.Signup);

  // A second read mixes both sources: the new name comes from the store, while the home-directory
  // values are still those of server_.
  const boost::json::value v = ParseReply(Get());
  EXPECT_EQ(v.at("signup"), false);
  EXPECT_EQ(v.at("createUserDir"), false);
  EXPECT_EQ(v.at("userHomeBasePath"), "/start");
  EXPECT_EQ(v.at("frontend").at("name"), "Box");

  // User creation works on the stored settings, so the next one gets a home directory.
  log::Capture capture;
  w = Send(userPostHandler, "POST", kAdmin, R"({"what":"user","data":{"username":"cy",
      "password":"pw"}})");
  ASSERT_EQ(w.status(), 201) << w.body();
  // The path is the server's root, then the new base path "/people", then the user name. With the
  // base path of this run it would have been under "start".
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "root" / "people" / "cy"));
}

TEST_F(SettingsTest, AbsentMembersAreCleared) {
  // Names only the rules, so each of the other members SetUp filled must come back empty or as the
  // store's default.
  web::Recorder w = Put(R"({"rules":[{"allow":true,"path":"/pub"}]})");
  ASSERT_EQ(w.status(), 200) << w.body();

  const settings::Settings s = Stored();
  ASSERT_EQ(s.Rules.value_or(std::vector<rules::Rule>{}).size(), 1u);
  EXPECT_EQ(s.Rules->front().Path, "/pub");
  EXPECT_TRUE(s.Rules->front().Allow);
  EXPECT_FALSE(s.Server.CreateUserDir);
  EXPECT_EQ(s.Frontend, settings::Frontend{});
  EXPECT_EQ(s.Shell, std::vector<std::string>{});
  EXPECT_EQ(s.UserDefaults.Locale, "en");
  EXPECT_EQ(s.UserDefaults.ViewMode, "normal");
  EXPECT_EQ(s.UserDefaults.Perm, users::Permissions{});
  ASSERT_TRUE(s.Commands.has_value());
  // All ten hooks are present with empty lists, "after_copy" included: with the whole table absent
  // from the body, its earlier null is gone too.
  EXPECT_EQ(s.Commands->size(), 10u);
  for (const auto& [key, lines] : *s.Commands) {
    EXPECT_EQ(lines, std::vector<std::string>{}) << key;
  }

  // The next request reads the store's default home base path.
  std::string seen;
  // The reading handler would report "/start" from this run's server section, so a small handler
  // looks at the stored settings a request is given. The emptied base path has become "/users"
  // there.
  handleFunc spy = withAdmin([&seen](web::ResponseWriter&, web::Request&, data& d) {
    seen = d.settings.stored().Server.UserHomeBasePath;
    return Reply{200, {}};
  });
  EXPECT_EQ(Send(spy, "GET", kAdmin).status(), 200);
  EXPECT_EQ(seen, "/users");
}

TEST_F(SettingsTest, SignupChangesNothing) {
  // The member is decoded without complaint and the request succeeds, but the value is not carried
  // over to the stored settings or to Config.
  ASSERT_EQ(Put(R"({"signup":true})").status(), 200);
  EXPECT_FALSE(Stored().Auth.Signup);
  EXPECT_FALSE(settings::Config.Auth.Signup);
  EXPECT_EQ(ParseReply(Get()).at("signup"), false);
}

TEST_F(SettingsTest, RefusedBodiesStoreNothing) {
  const settings::Settings before = Stored();
  // The bodies fail at different stages: none, empty or cut short; valid JSON that is not an
  // object; an object with a member of the wrong type; and a second value after the first.
  for (const std::optional<std::string>& body : std::vector<std::optional<std::string>>{
           std::nullopt, "", "{", "null", "[]", "3", R"({"rules":"all"})",
           R"({"commands":{"after_save":"x"}})", R"({"defaults":[]})", "{} {}"}) {
    const std::string name = body.value_or("(no body)");
    log::Capture capture;
    web::Recorder w = Put(body);
    EXPECT_EQ(w.status(), 400) << name;
    EXPECT_EQ(w.body(), "400 Bad Request\n") << name;
    EXPECT_THAT(capture.Messages(), Contains(HasSubstr("json"))) << name;
  }
  // Compares the whole settings, so a partly applied body would be noticed as well.
  EXPECT_EQ(Stored(), before);
}

TEST_F(SettingsTest, RulesThatCannotBeAppliedAreRefusedByName) {
  const settings::Settings before = Stored();
  const struct {
    std::string body;
    std::string logged;
  } cases[] = {
      {R"-({"rules":[{"path":"/a"},{"regex":true,"regexp":{"raw":"(?=secret)"}}]})-",
       R"-(rules: rule 2: regular expression "(?=secret)" does not compile)-"},
      {R"-({"rules":[{"regex":true,"allow":true}]})-", "rules: rule 1: regular expression missing"},
      {R"-({"defaults":{"rules":[{"regex":true,"regexp":{"raw":"a("}}]}})-",
       R"-(defaults: rules: rule 1: regular expression "a(" does not compile)-"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    EXPECT_EQ(Put(c.body).status(), 400) << c.body;
    EXPECT_THAT(capture.Messages(), Contains(HasSubstr(c.logged))) << c.body;
  }
  EXPECT_EQ(Stored(), before);
  // A regular expression that compiles is accepted, so the refusals above are not aimed at regex
  // rules as such.
  EXPECT_EQ(Put(R"-({"rules":[{"regex":true,"regexp":{"raw":"^/secret(/|$)"}}]})-").status(), 200);
}

TEST_F(SettingsTest, StoreFailure) {
  // Set only now, since SetUp has to save its settings first. The empty object passes every check,
  // so the 500 comes from the save itself, and the old name "Files" shows that nothing was
  // written.
  flaky_->save_error = Error::New("disk on fire");
  log::Capture capture;
  EXPECT_EQ(Put("{}").status(), 500);
  EXPECT_THAT(capture.Messages(), Contains(HasSubstr("disk on fire")));
  EXPECT_EQ(Stored().Frontend.Name, "Files");
}

}  // namespace
}  // namespace quenlow::http
