/*
 * Runs handlers through the wrapper that handle() builds, and asks data for rule decisions, all on
 * in-memory stores. The Frame tests wrap a small lambda, call the result with a recorder and a
 * request, then compare status, body, headers and captured log lines. The Check tests skip the
 * wrapper: they take a data object from Env, sometimes give it a user, and call Check directly.
 * The wrapper works on the Env's own store and server by pointer, so the Env is declared first in
 * each test and outlives the handler.
 */
#include "backend/http/data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/http/http_test_util.h"
#include "platform/log/log.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;

// A target that does not parse fails the test without stopping it: the caller goes on with an
// empty request.
web::Request Get(std::string_view target) {
  Result<web::Request> r = web::NewRequest("GET", target);
  EXPECT_TRUE(r.ok()) << target;
  return r.ok() ? *r : web::Request{};
}

TEST(Frame, RepliesAndLogLines) {
  struct Case {
    const char* name;
    int reply_status;
    const char* reply_error;  // nullptr: no error
    int status;
    const char* body;
    bool plain_text;
    // The complete list of expected lines, so an empty list asserts that nothing was logged.
    std::vector<std::string> log;
  };
  // An error is logged whatever the status, even with 200. Without one, 404 and 401 are logged
  // while 200 and 202 are not. Status 0 means the wrapper writes no reply of its own, so the
  // recorder still shows 200 and an empty body.
  const std::vector<Case> cases = {
      {"404 without error",
       404,
       nullptr,
       404,
       "404 Not Found\n",
       true,
       {"/abc: 404 192.0.2.1 <nil>"}},
      {"200 without error", 200, nullptr, 200, "200 OK\n", true, {}},
      {"202 without error", 202, nullptr, 202, "202 Accepted\n", true, {}},
      {"401 without error",
       401,
       nullptr,
       401,
       "401 Unauthorized\n",
       true,
       {"/abc: 401 192.0.2.1 <nil>"}},
      {"0 with error", 0, "lost", 200, "", false, {"/abc: 0 192.0.2.1 lost"}},
      {"500 with error",
       500,
       "boom",
       500,
       "500 Internal Server Error\n",
       true,
       {"/abc: 500 192.0.2.1 boom"}},
      {"200 with error", 200, "odd", 200, "200 OK\n", true, {"/abc: 200 192.0.2.1 odd"}},
  };
  for (const Case& c : cases) {
    testing::Env env;
    // A case without an error gets a default Error, which the log line prints as <nil>.
    const Reply reply{c.reply_status, c.reply_error ? Error::New(c.reply_error) : Error()};
    // The prefix "/api/x" is cut from the path, which is why the request for /api/x/abc is logged
    // as /abc.
    HttpHandler h = handle([&](web::ResponseWriter&, web::Request&, data&) { return reply; },
                           "/api/x", &env.store, &env.server);
    web::Recorder w;
    web::Request r = Get("/api/x/abc");
    log::Capture capture;
    h(w, r);
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_EQ(w.body(), c.body) << c.name;
    // Only the status 0 case leaves the header unwritten; it would still be free for the handler
    // to write.
    EXPECT_EQ(w.wrote_header(), c.plain_text) << c.name;
    if (c.plain_text) {
      EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff") << c.name;
    }
    // Checked for status 0 too, so the caching header does not depend on a reply being written.
    EXPECT_EQ(w.header().Get("Cache-Control"), "no-cache, no-store, must-revalidate") << c.name;
    EXPECT_EQ(capture.Messages(), c.log) << c.name;
  }
}

TEST(Frame, LogLineNamesTheForwardedClient) {
  testing::Env env;
  HttpHandler h = handle(
      [](web::ResponseWriter&, web::Request&, data&) {
        return Reply{403, {}};
      },
      "", &env.store, &env.server);
  web::Recorder w;
  web::Request r = Get("/p");
  r.header.Set("X-Forwarded-For", "10.0.0.2, 203.0.113.9");
  log::Capture capture;
  h(w, r);
  EXPECT_THAT(capture.Messages(), ElementsAre("/p: 403 203.0.113.9 <nil>"));
}

// Headers set by the handler survive the plain-text reply, including one for which the wrapper has
// its own default.
TEST(Frame, HandlerRepliesAndHeadersStay) {
  testing::Env env;
  HttpHandler h = handle(
      [](web::ResponseWriter& w, web::Request&, data&) {
        w.Header().Set("Cache-Control", "private");
        w.Header().Set("X-Renew-Token", "true");
        return Reply{404, {}};
      },
      "", &env.store, &env.server);
  web::Recorder w;
  web::Request r = Get("/");
  log::Capture capture;
  h(w, r);
  EXPECT_EQ(w.header().Get("Cache-Control"), "private");
  EXPECT_EQ(w.header().Get("X-Renew-Token"), "true");
  EXPECT_EQ(w.body(), "404 Not Found\n");

  // renderJSON writes the reply itself; the exact body check shows that no status text is appended
  // to it.
  HttpHandler writes = handle([](web::ResponseWriter& w, web::Request& r,
                                 data&) { return renderJSON(w, r, std::string("ok")); },
                              "", &env.store, &env.server);
  web::Recorder w2;
  writes(w2, r);
  EXPECT_EQ(w2.status(), 200);
  EXPECT_EQ(w2.body(), "\"ok\"");
  EXPECT_EQ(w2.header().Get("Content-Type"), "application/json; charset=utf-8");
  // The capture spans both requests, so a single line also proves that the JSON reply logged
  // nothing.
  EXPECT_THAT(capture.Messages(), ElementsAre("/: 404 192.0.2.1 <nil>"));
}

TEST(Frame, BuildsAFreshContextFromTheStoredSettings) {
  testing::Env env;
  env.server.EnableExec = true;
  settings::Settings stored = *env.settings_back->saved;
  stored.Frontend.Name = "first";
  env.settings_back->saved = stored;

  std::vector<std::string> names;
  HttpHandler h = handle(
      [&](web::ResponseWriter&, web::Request& r, data& d) {
        EXPECT_EQ(r.url.path, "/abc");
        // Addresses are compared, not values: the handler must see the very server section and
        // store passed to handle().
        EXPECT_EQ(&d.settings.server(), &env.server);
        EXPECT_EQ(&d.settings.config(), &settings::Config);
        EXPECT_EQ(d.store, &env.store);
        const runner::Runner hooks = d.runner();
        EXPECT_TRUE(hooks.Enabled);
        // The hook runner shares this request's settings object instead of holding a copy.
        EXPECT_EQ(hooks.Settings.get(), &d.settings.stored());
        EXPECT_EQ(d.user, nullptr);
        EXPECT_FALSE(d.raw.has_value());
        names.push_back(d.settings.stored().Frontend.Name);
        // Left behind on purpose: if the next call reused this object, its check that raw is empty
        // would fail.
        d.raw = 42;
        return Reply{0, {}};
      },
      "/api/share", &env.store, &env.server);
  web::Recorder w;
  web::Request r = Get("/api/share/abc");
  h(w, r);
  h(w, r);
  // Changed between requests with the same handler, so "second" appears only if the settings are
  // read again for each call.
  stored.Frontend.Name = "second";
  env.settings_back->saved = stored;
  h(w, r);
  EXPECT_THAT(names, ElementsAre("first", "first", "second"));
  // The handler saw /abc, yet the caller's request keeps its full path, which also lets it be sent
  // three times.
  EXPECT_EQ(r.url.path, "/api/share/abc");
}

// The last argument of handle() receives the fatal line in place of ending the process. Once it
// returns, the request must stop there: no handler call, no header, no body.
TEST(Frame, UnreadableSettingsStopWithTheFatalLine) {
  testing::Env env;
  env.settings_back->fail = Error::New("disk on fire");
  std::vector<std::string> fatal_lines;
  bool called = false;
  HttpHandler h = handle(
      [&](web::ResponseWriter&, web::Request&, data&) {
        called = true;
        return Reply{200, {}};
      },
      "", &env.store, &env.server, [&](const std::string& line) { fatal_lines.push_back(line); });
  web::Recorder w;
  web::Request r = Get("/x");
  h(w, r);
  EXPECT_THAT(fatal_lines, ElementsAre("ERROR: couldn't get settings: disk on fire\n"));
  EXPECT_FALSE(called);
  EXPECT_FALSE(w.wrote_header());
  EXPECT_EQ(w.body(), "");
}

TEST(FrameDeathTest, UnreadableSettingsEndTheProcessByDefault) {
  // This style runs the test again from its start in a new process instead of continuing in a
  // forked copy, which is safer when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::Env env;
  // With no saved record the store answers ErrNotExist, whose text ends the expected message.
  env.settings_back->saved.reset();
  HttpHandler h = handle(
      [](web::ResponseWriter&, web::Request&, data&) {
        return Reply{200, {}};
      },
      "", &env.store, &env.server);
  web::Recorder w;
  web::Request r = Get("/x");
  EXPECT_EXIT(h(w, r), ::testing::ExitedWithCode(1),
              "ERROR: couldn't get settings: the resource does not exist");
}

rules::Rule PrefixRule(std::string path, bool allow) {
  rules::Rule r;
  r.Path = std::move(path);
  r.Allow = allow;
  return r;
}

rules::Rule RegexRule(std::string expr, bool allow) {
  rules::Rule r;
  r.Regex = true;
  r.Regexp = rules::Regexp(std::move(expr));
  r.Allow = allow;
  return r;
}

// Global rules are tried first and the user's after them, and the last match decides. For
// /private/shared/a the global /private rule denies, then the user's /private/shared rule allows,
// so the result is true.
TEST(Check, LastMatchingRuleWinsUserRulesLast) {
  testing::Env env;
  data d = env.NewData([](settings::Settings& s) {
    s.Rules =
        std::vector<rules::Rule>{PrefixRule("/private", false), RegexRule(R"(\.secret$)", false)};
  });
  auto user = std::make_shared<users::User>();
  user->Rules = std::vector<rules::Rule>{PrefixRule("/private/shared", true),
                                         RegexRule(R"(^/public/x\.secret)", true)};
  d.user = user;
  struct Case {
    const char* path;
    bool allowed;
  };
  // /privateer is denied because a path rule compares plain text, not whole path elements. The
  // empty path matches no rule and is therefore allowed.
  for (const Case& c : std::vector<Case>{{"/private/shared/a", true},
                                         {"/private/b", false},
                                         {"/privateer", false},
                                         {"/public", true},
                                         {"/public/a.secret", false},
                                         {"/public/x.secret", true},
                                         {"", true}}) {
    EXPECT_EQ(d.Check(c.path), c.allowed) << c.path;
  }
  // Through the interface the file layer holds.
  rules::Checker& checker = d;
  EXPECT_FALSE(checker.Check("/private/b"));
}

TEST(Check, NoRulesAllowAndNoUserMeansGlobalRulesOnly) {
  testing::Env env;
  EXPECT_TRUE(env.NewData().Check("/anything"));
  data d = env.NewData(
      [](settings::Settings& s) { s.Rules = std::vector<rules::Rule>{PrefixRule("/a", false)}; });
  EXPECT_FALSE(d.Check("/a/b"));
  EXPECT_THAT(d.settings.stored().GetRules().value(), ::testing::SizeIs(1));
}

TEST(Check, AStoredRuleThatDoesNotCompileDenies) {
  testing::Env env;
  // A deny rule written with a lookahead, which RE2 does not take, stored before such rules were
  // refused: it must not let every path through.
  data d = env.NewData([](settings::Settings& s) {
    s.Rules = std::vector<rules::Rule>{RegexRule("^/(?!public)", false)};
  });
  EXPECT_FALSE(d.Check("/private/a"));
  // The expression was written to spare /public, but a rule that cannot be compiled denies
  // whatever the path is.
  EXPECT_FALSE(d.Check("/public/a"));
  // A user's own rule after it still decides what it matches.
  auto user = std::make_shared<users::User>();
  user->Rules = std::vector<rules::Rule>{PrefixRule("/public", true)};
  d.user = user;
  EXPECT_TRUE(d.Check("/public/a"));
  EXPECT_FALSE(d.Check("/private/a"));
}

}  // namespace
}  // namespace quenlow::http
