/*
 * Checks the search from the joining of its scope up to whole requests, over index entries put in
 * by hand. One test calls searchScope directly; the others send a request through handle and
 * compare the recorded status and JSON. Entries, rules or a replacement index must be in place
 * before a request is sent, because the handler reads them while it runs. The last test runs two
 * requests at once and uses the index's lock and the session counter to fix their order.
 */
#include "backend/http/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/search.h"
#include "backend/http/auth.h"
#include "backend/http/http_test_util.h"
#include "backend/settings/config.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

// The user's part is first reduced to a place below the root, then joined to the request path by
// one slash: "./../../etc" loses its climbs and becomes "/etc", and "/" after it gives "/etc/".
// With "." the result is "/docs", not "//docs". The request path itself is not resolved, so the
// ".." of "/../bob" stays in the result as written.
TEST(SearchScope, UserPartThenRequestPath) {
  struct Case {
    const char* scope;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"./users/ann", "/docs", "/users/ann/docs"},
      {".", "/", "/"},
      {".", "/docs", "/docs"},
      {"./users/ann", "/", "/users/ann/"},
      {"./users/ann", "/../bob", "/users/ann/../bob"},
      // A request path that does not begin with "/" still names something inside the scope.
      {"./users/ann", "ex", "/users/ann/ex"},
      {"./users/ann", "", "/users/ann/"},
      {"./users/ann/", "/docs", "/users/ann/docs"},
      {"users/ann", "/docs", "/users/ann/docs"},
      {"/users/ann", "/docs", "/users/ann/docs"},
      {"./.hidden", "/", "/.hidden/"},
      // The user's part cannot climb above the root.
      {"./../../etc", "/", "/etc/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(searchScope(c.scope, c.path), c.want) << c.scope << " + " << c.path;
  }
}

// Two users share one index: ann (1) is confined to users/ann, while user 2 has the whole root, so
// one entry has a different path for each. The file users/ann/note-a is "/note-a" to ann searching
// from her top and "users/ann/note-a" to user 2 searching from his.
class SearchHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::Config.Auth.TokenExpirationTime = "2h";
    users::User ann;
    ann.ID = 1;
    ann.Username = "ann";
    ann.Scope = "./users/ann";
    env_.users->users[1] = ann;
    users::User root;
    root.ID = 2;
    root.Username = "admin";
    root.Scope = ".";
    env_.users->users[2] = root;
    for (const auto& [key, files] : std::vector<std::pair<std::string, std::string>>{
             {"/", "note-root"},
             {"users", ""},
             {"users/ann", "note-a;cat"},
             {"users/ann/cat", "whiskers"},
             {"users/ann/photos", ""},
             {"users/ann/photos/2023", "cat.png;notes"},
             {"users/ann/backup.zip", ""},
             {"users/annex", "note-x"},
             {"users/bob", "note-b"},
         }) {
      // Keys are relative to the root without a leading slash, the root itself being "/", and the
      // file names form one string separated by ";". users/annex shares the prefix users/ann
      // without lying inside it, so a comparison of bare prefixes would show up as a leaked
      // note-x. "cat" is both a file and a directory, which sets the two path forms side by side.
      index_->SetDirectoryInfo(key, files::Directory{{}, files});
    }
  }

  // Has printToken write a token for the user into a throwaway recorder and returns the recorded
  // body, which get then sends as X-Auth.
  std::string tokenOf(uint64_t id) {
    data d = env_.NewData();
    web::Recorder w;
    web::Request r;
    EXPECT_EQ(printToken(w, r, d, env_.users->users[id]).status, 0);
    return w.body();
  }

  // One request through the frame; target is below /api/search.
  web::Recorder get(uint64_t user, const std::string& target, const std::string& session = "") {
    // The lambda reads index_ when the handler asks for it, so a test that replaces index_ before
    // calling get is served from the new one.
    HttpHandler h = handle(withUser(searchHandlerOn([this] { return index_; })), "/api/search",
                           &env_.store, &env_.server);
    // The target is appended as it stands, so "ex?query=note" gives /api/searchex and leaves the
    // path "ex" without a slash. Glued straight to ann's part it would name users/annex, whose
    // note-x matches; joined by a slash it names users/ann/ex, which has no entry.
    Result<web::Request> r = web::NewRequest("GET", "/api/search" + target);
    EXPECT_TRUE(r.ok()) << target;
    if (user != 0) r->header.Set("X-Auth", tokenOf(user));
    if (!session.empty()) r->header.Set("SessionId", session);
    web::Recorder w;
    h(w, *r);
    return w;
  }

  testing::Env env_;
  // The root path is not meant to exist: what a search finds comes from SetDirectoryInfo alone.
  std::shared_ptr<files::Index> index_ = std::make_shared<files::Index>("/nonexistent-root");
};

TEST_F(SearchHandlerTest, Replies) {
  struct Case {
    uint64_t user;
    std::string target;
    std::string body;
  };
  // In the targets %7C is an escaped "|", which separates alternative terms, and "+" stands for a
  // space. "2023|cat" below /photos thus finds the directory 2023/ by its first term and
  // 2023/cat.png by its second. An option without a term, as in "type:image", finds nothing, and
  // neither does a missing query.
  const std::vector<Case> cases = {
      {1, "/photos?query=2023%7Ccat",
       R"([{"dir":true,"path":"2023/"},{"dir":false,"image":true,"path":"2023/cat.png"}])"},
      {1, "/?query=cat",
       R"([{"dir":true,"path":"cat/"},{"dir":false,"path":"/cat"},)"
       R"({"dir":false,"image":true,"path":"photos/2023/cat.png"}])"},
      {1, "/?query=backup", R"([{"archive":true,"dir":true,"path":"backup.zip/"}])"},
      {1, "/photos?query=notes", R"([{"dir":false,"path":"2023/notes"}])"},
      // Ann never sees outside /users/ann.
      {1, "/?query=note",
       R"([{"dir":false,"path":"/note-a"},{"dir":false,"path":"photos/2023/notes"}])"},
      {1, "/../bob?query=note", "[]"},
      {1, "/..?query=note", "[]"},
      {1, "ex?query=note", "[]"},
      {1, "/../annex?query=note", "[]"},
      {1, "/?query=note&scope=/users/bob",
       R"([{"dir":false,"path":"/note-a"},{"dir":false,"path":"photos/2023/notes"}])"},
      {2, "/users/bob?query=note", R"([{"dir":false,"path":"/note-b"}])"},
      {2, "/?query=type:folder+users", R"([{"dir":true,"path":"users/"}])"},
      {1, "/?query=type:image", "[]"},
      {1, "/", "[]"},
      {1, "/?query=nothing-like-it", "[]"},
  };
  for (const Case& c : cases) {
    web::Recorder w = get(c.user, c.target);
    // A target that leads out of ann's part, or matches nothing, is still answered with 200 and an
    // empty list rather than an error status.
    EXPECT_EQ(w.status(), 200) << c.target;
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8") << c.target;
    // Results of one depth come in no defined order: compare as parsed lists when they differ.
    if (w.body() != c.body) {
      // Boost.JSON compares objects without regard to the order of their members, so this fallback
      // accepts any order of results and of members. MembersInNameOrder checks the latter.
      boost::json::array got = boost::json::parse(w.body()).as_array();
      boost::json::array want = boost::json::parse(c.body).as_array();
      EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(want.begin(), want.end()))
          << c.target << "\n"
          << w.body();
    }
  }
}

// Members are written in ascending order of their names, whatever the flags.
TEST_F(SearchHandlerTest, MembersInNameOrder) {
  // Each name contains a dot, so the query "." finds all five files. The flags fall on every side
  // of the fixed members: "archive" sorts before "dir", "doc" between "dir" and "path", and "text"
  // after "path". Flags simply appended at the end would therefore fail.
  index_->SetDirectoryInfo("users/ann/media",
                           files::Directory{{}, "clip.mp4;song.mp3;report.pdf;conf.json;x.tar.gz"});
  web::Recorder w = get(1, "/media?query=.");
  // Held in a variable because the loop only refers into it; before C++23 a temporary parse result
  // would be destroyed before the first pass.
  const boost::json::value parsed = boost::json::parse(w.body());
  for (const boost::json::value& v : parsed.as_array()) {
    std::string last;
    for (const auto& member : v.as_object()) {
      EXPECT_LT(last, std::string(member.key())) << w.body();
      last = member.key();
    }
  }
  EXPECT_NE(w.body().find(R"({"archive":true,"dir":false,"path":"/x.tar.gz"})"), std::string::npos)
      << w.body();
  EXPECT_NE(w.body().find(R"({"dir":false,"path":"/conf.json","text":true})"), std::string::npos)
      << w.body();
  EXPECT_NE(w.body().find(R"({"dir":false,"doc":true,"path":"/report.pdf"})"), std::string::npos)
      << w.body();
}

TEST_F(SearchHandlerTest, NeedsAValidToken) {
  // User 0 makes get leave out the X-Auth header. The second half sends the same request to the
  // exported handler, which has to bring its own withUser since nothing wraps it here.
  EXPECT_EQ(get(0, "/?query=note").status(), 401);
  HttpHandler h = handle(searchHandler, "/api/search", &env_.store, &env_.server);
  Result<web::Request> r = web::NewRequest("GET", "/api/search/?query=note");
  ASSERT_TRUE(r.ok());
  web::Recorder w;
  h(w, *r);
  EXPECT_EQ(w.status(), 401);
}

// Before any indexing pass the index has no entries, and nothing is found.
TEST_F(SearchHandlerTest, EmptyIndex) {
  // Drops everything SetUp entered; the handler built by get picks up this index instead.
  index_ = std::make_shared<files::Index>("/nonexistent-root");
  web::Recorder w = get(1, "/?query=note");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "[]");
}

// The exported handler searches the process-wide index of the root path.
TEST_F(SearchHandlerTest, ProcessWideIndex) {
  std::shared_ptr<files::Index> root = files::Indexes().rootIndex();
  // The exported handler takes no index from the test, so the entry goes into the shared one. Its
  // distinctive name allows the reply to be compared as a single result.
  root->SetDirectoryInfo("users/ann/far", files::Directory{{}, "process-wide"});
  HttpHandler h = handle(searchHandler, "/api/search", &env_.store, &env_.server);
  Result<web::Request> r = web::NewRequest("GET", "/api/search/?query=process-wide");
  ASSERT_TRUE(r.ok());
  r->header.Set("X-Auth", tokenOf(1));
  web::Recorder w;
  h(w, *r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"([{"dir":false,"path":"far/process-wide"}])");
}

// Results the acting user's rules deny are not shown, whichever directory he searches from.
TEST_F(SearchHandlerTest, RulesHideResults) {
  // Both names match "salary", but only the second file lies under /docs/hidden in ann's tree, so
  // each reply tells which of the two paths the rules reached.
  index_->SetDirectoryInfo("users/ann/docs", files::Directory{{}, "salary-old.xlsx"});
  index_->SetDirectoryInfo("users/ann/docs/hidden", files::Directory{{}, "salary-2026.xlsx"});
  auto rule = [](const char* path, bool allow) {
    rules::Rule r;
    r.Path = path;
    r.Allow = allow;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<rules::Rule> global, own;
    uint64_t user;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no rules", {}, {}, 1, "/?query=salary",
       R"([{"dir":false,"path":"docs/salary-old.xlsx"},)"
       R"({"dir":false,"path":"docs/hidden/salary-2026.xlsx"}])"},
      {"global rule, from the top", {rule("/docs/hidden", false)}, {}, 1, "/?query=salary",
       R"([{"dir":false,"path":"docs/salary-old.xlsx"}])"},
      {"global rule, from below", {rule("/docs/hidden", false)}, {}, 1, "/docs?query=salary",
       R"([{"dir":false,"path":"/salary-old.xlsx"}])"},
      {"global rule, from inside", {rule("/docs/hidden", false)}, {}, 1,
       "/docs/hidden?query=salary", "[]"},
      {"global rule hides the directory too", {rule("/docs/hidden", false)}, {}, 1,
       "/?query=hidden", "[]"},
      {"own rule", {}, {rule("/docs", false)}, 1, "/?query=salary", "[]"},
      {"own rule allows again", {rule("/docs", false)}, {rule("/docs/hidden", true)}, 1,
       "/?query=salary", R"([{"dir":false,"path":"docs/hidden/salary-2026.xlsx"}])"},
      // Rules are paths in each user's own tree: the administrator's tree is the whole root.
      {"another user's tree", {rule("/docs/hidden", false)}, {}, 2, "/users/ann/docs?query=2026",
       R"([{"dir":false,"path":"hidden/salary-2026.xlsx"}])"},
  };
  for (const Case& c : cases) {
    // Both lists are replaced for each case, so no rule carries over to the next. With /docs
    // denied globally and /docs/hidden allowed by ann's own rule, salary-old.xlsx stays hidden
    // while hidden/salary-2026.xlsx is shown.
    env_.settings_back->saved->Rules = c.global;
    env_.users->users[1].Rules = c.own;
    web::Recorder w = get(c.user, c.target);
    EXPECT_EQ(w.status(), 200) << c.name;
    // Compared as text, order included. The one case with two results has them at different
    // depths, the shallower first, so their order is fixed.
    EXPECT_EQ(w.body(), c.body) << c.name;
  }
}

// The limit counts only results that are shown: hidden ones neither appear nor use it up.
TEST_F(SearchHandlerTest, LimitCountsShownResults) {
  std::string hidden, shown;
  for (int i = 0; i < 150; ++i) {
    hidden += "h-" + std::to_string(i) + ".log;";
    shown += "s-" + std::to_string(i) + ".log;";
  }
  // Several directories of each kind, so that the walk meets hidden ones before shown ones.
  for (int d = 0; d < 4; ++d) {
    // Each of the four directories holds 150 matching names, 600 hidden ones in all. Meeting a
    // single one of them first would be enough to use up the limit if hidden results counted.
    index_->SetDirectoryInfo("users/ann/secret/" + std::to_string(d), files::Directory{{}, hidden});
  }
  index_->SetDirectoryInfo("users/ann/open", files::Directory{{}, shown});
  rules::Rule deny;
  deny.Path = "/secret";
  env_.settings_back->saved->Rules = {deny};
  web::Recorder w = get(1, "/?query=.log");
  ASSERT_EQ(w.status(), 200);
  boost::json::array got = boost::json::parse(w.body()).as_array();
  // 150 files could be shown, so the list is cut by the search's limit and not by a lack of
  // matches.
  EXPECT_EQ(got.size(), 101u);
  for (const boost::json::value& v : got) {
    EXPECT_TRUE(std::string(v.at("path").as_string()).starts_with("open/")) << v;
  }
}

// Two requests queue on the index's lock; the session table tells when each has begun.
TEST_F(SearchHandlerTest, SessionsPerUserAndIdentifier) {
  struct Case {
    const char* name;
    uint64_t first_user;
    const char* first_session;
    uint64_t second_user;
    const char* second_session;
    // Whether the second request ends the first. That takes the same user and the same non-empty
    // SessionId; two requests without one leave each other alone.
    bool first_empty;
  };
  const Case cases[] = {
      {"same user, same SessionId", 1, "s-1", 1, "s-1", true},
      {"other user, same SessionId", 1, "s-1", 2, "s-1", false},
      {"same user, other SessionId", 1, "s-1", 1, "s-2", false},
      {"same user, no SessionId", 1, "", 1, "", false},
  };
  const std::string want = R"([{"dir":false,"path":"/note-a"}])";
  for (const Case& c : cases) {
    web::Recorder first, second;
    std::thread a, b;
    {
      // While this lock is held neither search can read the index, so both are under way before
      // either has a result.
      std::unique_lock hold(index_->mu);
      files::SearchSessions& sessions = files::sessionInProgress();
      // The session table is shared by the whole process and earlier cases have raised its
      // counter, so progress is measured from here. Waiting for before + 1 ahead of starting the
      // second thread makes the first request the older one.
      const uint64_t before = sessions.begun();
      a = std::thread([&] { first = get(c.first_user, "/?query=note-a", c.first_session); });
      while (sessions.begun() < before + 1) std::this_thread::yield();
      b = std::thread([&] { second = get(c.second_user, "/?query=note-a", c.second_session); });
      while (sessions.begun() < before + 2) std::this_thread::yield();
    }
    // Joined only after the block has released the lock: the searches wait for it, so joining
    // inside would never return. The replies may be read once both threads have ended.
    a.join();
    b.join();
    EXPECT_EQ(first.status(), 200) << c.name;
    EXPECT_EQ(second.status(), 200) << c.name;
    // User 2 searches from the root, so the same file comes back with its directories in front.
    const std::string second_want =
        c.second_user == 2 ? R"([{"dir":false,"path":"users/ann/note-a"}])" : want;
    EXPECT_EQ(second.body(), second_want) << c.name;
    EXPECT_EQ(first.body(), c.first_empty ? "[]" : want) << c.name;
  }
}

}  // namespace
}  // namespace quenlow::http
