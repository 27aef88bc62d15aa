/*
 * Drives the guards and the token functions against an in-memory environment holding three users:
 * alice (1), bob (2) and root (3), who alone is an admin. Request tokens come from Claims and
 * SignWith, from pieces joined by hand with B64, or from a Python peer that stands as an
 * independent implementation. Run puts a recording handler behind a guard and reports the reply,
 * whether the handler ran, as whom, and whether renewal was asked for. Tests of issued tokens call
 * printToken or renewHandler on a recorder and take the body apart again. The lifetime is set
 * through the process-wide settings::Config, which the fixture puts back after each test.
 */
#include "backend/http/auth.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/http_test_util.h"
#include "backend/settings/config.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hex.h"
#include "platform/jwt/jws.h"
#include "platform/log/log.h"
#include "platform/testutil/command.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;
using testutil::ShellQuote;

// Has to equal the key in the stored settings that env_ supplies, since tokens signed under it are
// expected to be admitted.
constexpr std::string_view kKey = "test-signing-key";

int64_t Now() { return testing::NowSeconds(); }

// Runs the python3-jwt peer; returns its output without the trailing line feed. Arguments are
// single-quoted for the shell, so they hold no single quotes.
std::string Peer(const std::string& args) {
  return testutil::Python("testdata/jwt_peer.py " + args);
}

// The unpadded URL alphabet is what the compact token form uses. With it a test can join header,
// claims and signature by hand into tokens that SignWith would not produce.
std::string B64(std::string_view s) {
  return crypto::Base64Encode(s, crypto::Base64Encoding::kRawUrl);
}

// Claims naming user id; nullopt leaves a time claim out.
std::string Claims(uint64_t id, std::optional<int64_t> exp, std::optional<int64_t> iat,
                   std::optional<int64_t> nbf = std::nullopt) {
  // The name "from-token" matches no stored user, so a test that sees "alice" or "bob" knows that
  // the record came from the store and not from the claims.
  boost::json::object o;
  o["user"] = boost::json::object{{"id", id}, {"username", "from-token"}};
  if (exp) o["exp"] = *exp;
  if (iat) o["iat"] = *iat;
  if (nbf) o["nbf"] = *nbf;
  return boost::json::serialize(o);
}

// Signs any text, JSON or not, so that bad claims can reach the parser behind a good signature. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller goes on with an empty token.
std::string SignWith(std::string_view claims, std::string_view key = kKey,
                     jwt::Algorithm alg = jwt::Algorithm::kHS256) {
  Result<std::string> t = jwt::Sign(claims, key, alg);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : "";
}

// The password is deliberately not empty: the tests of issued tokens can then tell a cleared
// password from one that was never there.
users::User StoredUser(uint64_t id, std::string name, bool admin = false) {
  users::User u;
  u.ID = id;
  u.Username = std::move(name);
  u.Password = "$2a$10$stored.hash.that.must.not.leave.the.server.............";
  u.Perm.Admin = admin;
  return u;
}

class AuthTest : public ::testing::Test {
 protected:
  AuthTest() {
    env_.users->users[1] = StoredUser(1, "alice");
    env_.users->users[2] = StoredUser(2, "bob");
    env_.users->users[3] = StoredUser(3, "root", true);
    // Config is global to the process. Without this copy and the restore in the destructor, a
    // lifetime set by one test would carry over into the next.
    saved_config_ = settings::Config;
  }
  ~AuthTest() override { settings::Config = saved_config_; }

  struct Outcome {
    Reply reply;
    bool ran = false;
    std::string user;  // the acting user's name as the inner handler saw it
    bool renew = false;
  };

  // Runs guard(inner) on r; the inner handler records the acting user and returns (0, success).
  Outcome Run(handleFunc (*guard)(handleFunc), web::Request& r) {
    Outcome out;
    // Capturing out by reference is sound because h lives and is called only within this function.
    // The guard is built anew on each Run, so no token remembered by an earlier call can influence
    // the verdict.
    handleFunc h = guard([&](web::ResponseWriter&, web::Request&, data& d) {
      out.ran = true;
      out.user = d.user ? d.user->Username : "";
      return Reply{0, {}};
    });
    data d = env_.NewData();
    web::Recorder w;
    // The handler is called directly, without the frame around it, so reply is exactly what the
    // guard returned: a refusal shows as status 401 here with nothing written to w.
    out.reply = h(w, r, d);
    out.renew = w.Header().Get("X-Renew-Token") == "true";
    return out;
  }

  // The address reappears without its port in the log lines that
  // RenewHeaderStaysOnTheFramesErrorReply expects. An empty token sets an empty header, which the
  // extractor passes over just like a missing one.
  static web::Request WithHeader(std::string token, std::string method = "GET") {
    web::Request r;
    r.method = std::move(method);
    r.remote_addr = "192.0.2.1:1234";
    r.header.Set("X-Auth", std::move(token));
    return r;
  }

  testing::Env env_;
  settings::Settings saved_config_;
};

TEST_F(AuthTest, ExtractTokenSources) {
  const std::string a = "a.b.c", b = "x.y.z";
  struct Case {
    const char* name;
    std::string method, header, query, cookie;
    std::string want;  // "" for no token
  };
  // An empty string leaves that source out of the request. The last row shows that extraction
  // judges the dots alone: ".." is returned as a token here, while WithUserVerdicts expects the
  // guard to refuse it.
  const std::vector<Case> cases = {
      {"header beats query", "GET", a, b, "", a},
      {"header with one dot skipped", "GET", "a.b", b, "", b},
      {"header with three dots skipped", "GET", "a.b.c.d", b, "", b},
      {"empty header", "GET", "", b, "", b},
      {"query beats cookie", "GET", "", b, a, b},
      {"query with one dot skipped for cookie", "GET", "", "ab.c", a, a},
      {"cookie for GET", "GET", "", "", a, a},
      {"cookie ignored for POST", "POST", "", "", a, ""},
      {"cookie ignored for get", "get", "", "", a, ""},
      {"cookie with bad dots", "GET", "", "", "a.b.c.d", ""},
      {"nothing", "GET", "", "", "", ""},
      {"only dots", "GET", "..", "", "", ".."},
  };
  for (const Case& c : cases) {
    web::Request r;
    r.method = c.method;
    if (!c.header.empty()) r.header.Set("X-Auth", c.header);
    if (!c.query.empty()) r.url.raw_query = "auth=" + c.query;
    // A second cookie stands in front, so the token has to be found by its name and not by its
    // position.
    if (!c.cookie.empty()) r.header.Set("Cookie", "other=1; auth=" + c.cookie);
    Result<std::string> got = extractor{}.ExtractToken(r);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), ErrNoTokenInRequest()) << c.name;
      EXPECT_EQ(got.error().message(), "no token present in request");
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST_F(AuthTest, WithUserVerdicts) {
  const int64_t now = Now();
  const int64_t hours3 = now + 3 * 3600;
  // The trailing dot with nothing behind it stands for an empty signature. It also makes the
  // second dot, without which the extractor would skip the token and verification would not be
  // reached.
  const std::string none_token =
      B64(R"({"alg":"none","typ":"JWT"})") + "." + B64(Claims(1, hours3, now)) + ".";
  // Header and claims are well formed and would be admitted; just the signature bytes are wrong,
  // so the refusal can come from nothing else.
  const std::string forged_hs256 =
      B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(Claims(1, hours3, now)) + "." + B64("sig");
  struct Case {
    const char* name;
    std::string token;
    int status;  // 0: admitted
    bool renew;
  };
  // The margins allow for the clock moving on between now and the check. At exactly 3600 seconds
  // left, a later clock still asks for renewal; 3602 leaves room for one tick, since after a
  // second 3601 remain, which is still over the hour. The edges of the time claims are covered
  // too: "nbf" equal to now is admitted, "exp" equal to now is refused.
  const std::vector<Case> cases = {
      {"HS256, three hours left", SignWith(Claims(1, hours3, now)), 0, false},
      {"HS384", SignWith(Claims(1, hours3, now), kKey, jwt::Algorithm::kHS384), 0, false},
      {"HS512", SignWith(Claims(1, hours3, now), kKey, jwt::Algorithm::kHS512), 0, false},
      {"thirty minutes left", SignWith(Claims(1, now + 1800, now)), 0, true},
      {"exactly an hour left", SignWith(Claims(1, now + 3600, now)), 0, true},
      {"just over an hour left", SignWith(Claims(1, now + 3602, now)), 0, false},
      {"no expiry", SignWith(Claims(1, std::nullopt, now)), 0, true},
      {"no times at all", SignWith(Claims(1, std::nullopt, std::nullopt)), 0, true},
      {"not before now", SignWith(Claims(1, hours3, now, now)), 0, false},
      {"expires now", SignWith(Claims(1, now, now - 10)), 401, false},
      {"expired", SignWith(Claims(1, now - 1, now - 10)), 401, false},
      {"issued in the future", SignWith(Claims(1, hours3, now + 60)), 401, false},
      {"not valid yet", SignWith(Claims(1, hours3, now, now + 60)), 401, false},
      {"another key", SignWith(Claims(1, hours3, now), "other-key"), 401, false},
      {"alg none", none_token, 401, false},
      {"forged signature", forged_hs256, 401, false},
      {"bad base64", "!!!.@@@.###", 401, false},
      {"empty parts", "..", 401, false},
      {"claims not JSON", SignWith("not json"), 401, false},
      {"claims an array", SignWith("[1,2]"), 401, false},
      {"user a string", SignWith(R"({"user":"alice"})"), 401, false},
      {"user id a string", SignWith(R"({"user":{"id":"1"}})"), 401, false},
      {"user id negative", SignWith(R"({"user":{"id":-1}})"), 401, false},
      {"exp a string", SignWith(R"({"user":{"id":1},"exp":"soon"})"), 401, false},
      {"exp huge", SignWith(R"({"user":{"id":1},"exp":1e400})"), 401, false},
      {"iss a number", SignWith(R"({"user":{"id":1},"iss":5})"), 401, false},
      {"deep nesting",
       SignWith(R"({"user":{"id":1,"rules":)" + std::string(5000, '[') + std::string(5000, ']') +
                "}}"),
       401, false},
      {"huge token", std::string(3 << 20, 'a') + ".b.c", 401, false},
  };
  for (const Case& c : cases) {
    web::Request r = WithHeader(c.token);
    Outcome out = Run(withUser, r);
    EXPECT_EQ(out.reply.status, c.status) << c.name;
    // Refusals carry no error either: the reason a token was rejected does not appear in the
    // reply, just the status 401.
    EXPECT_TRUE(out.reply.err.ok()) << c.name << ": " << out.reply.err.message();
    EXPECT_EQ(out.ran, c.status == 0) << c.name;
    EXPECT_EQ(out.renew, c.renew) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(out.user, "alice") << c.name;
    }
  }
}

TEST_F(AuthTest, TokenSourcesDecideWhoActs) {
  const int64_t now = Now();
  // Header, query and cookie carry tokens of different users, so the name that the inner handler
  // sees tells which source was used.
  const std::string alice = SignWith(Claims(1, now + 7200, now));
  const std::string bob = SignWith(Claims(2, now + 7200, now));
  struct Case {
    const char* name;
    std::string method, header, query, cookie;
    int status;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"header beats query", "GET", alice, bob, "", 0, "alice"},
      {"header with one dot ignored", "GET", "abc.def", bob, "", 0, "bob"},
      {"header with three dots ignored", "GET", "a.b.c.d", bob, "", 0, "bob"},
      {"cookie admits GET", "GET", "", "", bob, 0, "bob"},
      {"cookie ignored for POST", "POST", "", "", bob, 401, ""},
      {"no token", "GET", "", "", "", 401, ""},
      // The first qualifying candidate is judged; a bad one does not fall back to the next.
      {"bad header token, good query", "GET", "a.b.c", bob, "", 401, ""},
  };
  for (const Case& c : cases) {
    web::Request r;
    r.method = c.method;
    if (!c.header.empty()) r.header.Set("X-Auth", c.header);
    if (!c.query.empty()) r.url.raw_query = "auth=" + c.query;
    if (!c.cookie.empty()) r.header.Set("Cookie", "auth=" + c.cookie);
    Outcome out = Run(withUser, r);
    EXPECT_EQ(out.reply.status, c.status) << c.name;
    EXPECT_EQ(out.user, c.user) << c.name;
  }
}

TEST_F(AuthTest, RenewalAfterTheUsersLastUpdate) {
  // Issue times lie 100 seconds back, so that even t + 1 is in the past, and the tokens below have
  // three hours left. Neither the "iat" check nor a near expiry can interfere; just the comparison
  // with the last update decides.
  const int64_t t = Now() - 100;
  struct Case {
    std::optional<int64_t> iat;
    int64_t updated;
    bool renew;
  };
  // The middle rows fix the boundary: an update in the very second of issue asks for no renewal,
  // one a second later does. Without "iat" there is nothing to compare, so the last row stays
  // quiet as well.
  for (const Case& c : std::vector<Case>{{t, t + 1, true},
                                         {t, t, false},
                                         {t, t - 1, false},
                                         {t, 0, false},
                                         {std::nullopt, t, false}}) {
    env_.users->updated[1] = c.updated;
    web::Request r = WithHeader(SignWith(Claims(1, Now() + 3 * 3600, c.iat)));
    Outcome out = Run(withUser, r);
    EXPECT_EQ(out.reply.status, 0);
    EXPECT_EQ(out.renew, c.renew) << "iat " << c.iat.value_or(-1) << " updated " << c.updated;
  }
}

TEST_F(AuthTest, UserIsReadAfreshAndOnlyTheIdComesFromTheToken) {
  const int64_t now = Now();
  // The claims name another user and grant admin rights, all under a valid signature. Doubled
  // braces are fmt's escape for single ones.
  web::Request r = WithHeader(SignWith(
      fmt::format(R"({{"user":{{"id":1,"username":"mallory","perm":{{"admin":true}}}},"exp":{}}})",
                  now + 7200)));
  Outcome out = Run(withUser, r);
  EXPECT_EQ(out.reply.status, 0);
  EXPECT_EQ(out.user, "alice");
  // The store is handed the server section's Root as base scope, which this environment sets to
  // "/srv".
  EXPECT_EQ(env_.users->last_base_scope, "/srv");
  // The same token now meets the admin guard. The stored alice is no admin, so the "admin":true in
  // the claims must not help.
  Outcome admin = Run(withAdmin, r);
  EXPECT_EQ(admin.reply.status, 403);
  EXPECT_FALSE(admin.ran);
}

TEST_F(AuthTest, UnreadableUserIs500WithTheStoreError) {
  const int64_t now = Now();
  // No user 9 exists, yet the token itself is valid, so the failure arises at the store lookup,
  // after verification, and has to be 500 with the store's error and not 401.
  web::Request gone = WithHeader(SignWith(Claims(9, now + 7200, now)));
  Outcome out = Run(withUser, gone);
  EXPECT_EQ(out.reply.status, 500);
  EXPECT_EQ(out.reply.err, errors::ErrNotExist);
  EXPECT_FALSE(out.ran);

  // From here the fake store fails for users that do exist, which shows that its error is passed
  // on unchanged.
  env_.users->get_error = Error::New("store broken");
  web::Request r = WithHeader(SignWith(Claims(1, now + 7200, now)));
  out = Run(withUser, r);
  EXPECT_EQ(out.reply.status, 500);
  EXPECT_EQ(out.reply.err.message(), "store broken");
}

TEST_F(AuthTest, WithAdmin) {
  const int64_t now = Now();
  struct Case {
    const char* name;
    std::string token;
    int status;
  };
  // The status tells which guard refused: 401 comes from the inner user check before any
  // permission is looked at, 403 from the admin check after alice has been loaded.
  for (const Case& c :
       std::vector<Case>{{"no token", "", 401},
                         {"not an admin", SignWith(Claims(1, now + 7200, now)), 403},
                         {"admin", SignWith(Claims(3, now + 7200, now)), 0}}) {
    web::Request r = WithHeader(c.token);
    Outcome out = Run(withAdmin, r);
    EXPECT_EQ(out.reply.status, c.status) << c.name;
    EXPECT_TRUE(out.reply.err.ok()) << c.name;
    EXPECT_EQ(out.ran, c.status == 0) << c.name;
  }
}

TEST_F(AuthTest, RenewHeaderStaysOnTheFramesErrorReply) {
  const int64_t now = Now();
  // This time the guard runs inside the frame, which turns the bare 404 into a body. The token has
  // 1800 seconds left, so the guard sets the renewal header before the handler fails, and the
  // header must outlast the error reply.
  HttpHandler h = handle(withUser([](web::ResponseWriter&, web::Request&, data&) {
                           return Reply{404, {}};
                         }),
                         "", &env_.store, &env_.server);
  web::Recorder w;
  web::Request r = WithHeader(SignWith(Claims(1, now + 1800, now)));
  r.url.path = "/f";
  // Has to exist before the first request, because both log lines are compared, in order, at the
  // end.
  log::Capture capture;
  h(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 Not Found\n");
  EXPECT_EQ(w.header().Get("X-Renew-Token"), "true");

  web::Recorder w2;
  web::Request none = WithHeader("");
  none.url.path = "/g";
  h(w2, none);
  EXPECT_EQ(w2.status(), 401);
  EXPECT_THAT(capture.Messages(),
              ElementsAre("/f: 404 192.0.2.1 <nil>", "/g: 401 192.0.2.1 <nil>"));
}

// Splits a compact token into its decoded header and claims.
std::pair<std::string, std::string> Parts(const std::string& token) {
  // For "aa.bbb.c" the dots are at 2 and 6, so the claims are the 6 - 2 - 1 = 3 characters from
  // position 3. A part that does not decode becomes an empty string, which the callers'
  // comparisons then report.
  const size_t a = token.find('.');
  const size_t b = token.find('.', a + 1);
  Result<std::string> h = crypto::Base64Decode(token.substr(0, a), crypto::Base64Encoding::kRawUrl);
  Result<std::string> c =
      crypto::Base64Decode(token.substr(a + 1, b - a - 1), crypto::Base64Encoding::kRawUrl);
  return {h.ok() ? *h : "", c.ok() ? *c : ""};
}

TEST_F(AuthTest, PrintTokenLifetimes) {
  struct Case {
    const char* setting;
    int64_t lifetime;
    std::string stdout_line;
  };
  // "5" is refused because it lacks a unit, yet "0" is accepted without one and gives a token
  // whose expiry equals its issue time. Refused texts fall back to 7200 seconds and must leave
  // exactly one line on standard output; good ones print nothing.
  const std::vector<Case> cases = {
      {"", 7200, "Error parsing duration: time: invalid duration \"\"\n"},
      {"soon", 7200, "Error parsing duration: time: invalid duration \"soon\"\n"},
      {"5", 7200, "Error parsing duration: time: missing unit in duration \"5\"\n"},
      {"90m", 5400, ""},
      {"1h30m", 5400, ""},
      {"0", 0, ""},
  };
  for (const Case& c : cases) {
    settings::Config.Auth.TokenExpirationTime = c.setting;
    data d = env_.NewData();
    web::Recorder w;
    web::Request r;
    ::testing::internal::CaptureStdout();
    Reply reply = printToken(w, r, d, env_.users->users[1]);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 0) << c.setting;
    EXPECT_EQ(out, c.stdout_line) << c.setting;
    Result<boost::json::value> claims = json::Parse(Parts(w.body()).second);
    ASSERT_TRUE(claims.ok()) << c.setting;
    const int64_t exp = claims->at("exp").as_int64(), iat = claims->at("iat").as_int64();
    // Both claims derive from one clock reading, so "90m" gives 5400; a difference one second
    // larger is tolerated as well.
    EXPECT_TRUE(exp - iat == c.lifetime || exp - iat == c.lifetime + 1)
        << c.setting << ": " << exp - iat;
    EXPECT_LE(std::abs(iat - Now()), 2);
  }
}

TEST_F(AuthTest, PrintTokenReplyAndForm) {
  settings::Config.Auth.TokenExpirationTime = "2h";
  data d = env_.NewData();
  web::Recorder w;
  web::Request r;
  users::User user = env_.users->users[1];
  user.Rules = std::vector<rules::Rule>{};
  Reply reply = printToken(w, r, d, user);
  ASSERT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.err.ok());
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain");
  EXPECT_EQ(std::count(w.body().begin(), w.body().end(), '.'), 2);
  // None of the characters that padding, line wrapping or the ordinary base64 alphabet would bring
  // may occur in the token.
  EXPECT_EQ(w.body().find_first_of("=\n+/ "), std::string::npos);

  auto [header, claims] = Parts(w.body());
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
  // The expected user text comes from the same encoder, on a copy with the password cleared. The
  // test therefore pins what surrounds the record, not the record's own JSON form.
  Result<std::string> user_json = json::Encode([&] {
    users::User u = user;
    u.Password.clear();
    return u;
  }());
  ASSERT_TRUE(user_json.ok());
  const int64_t iat = json::Parse(claims)->at("iat").as_int64();
  // Comparing the whole text fixes the order of the claims and rules out extra ones. The issue
  // time depends on the clock, so it is read back from the token first, and the expiry must be
  // that plus 7200.
  EXPECT_EQ(claims, fmt::format(R"({{"user":{},"iss":"Quenlow","exp":{},"iat":{}}})", *user_json,
                                iat + 7200, iat));
  EXPECT_NE(claims.find(R"("password":"")"), std::string::npos);
  EXPECT_EQ(user.Password.empty(), false) << "the caller's record keeps its hash";
}

TEST_F(AuthTest, PrintTokenWithoutKeyIs500) {
  settings::Config.Auth.TokenExpirationTime = "2h";
  // An empty key makes signing fail. Since printToken writes only after it has a signed token, the
  // body has to stay empty.
  data d = env_.NewData([](settings::Settings& s) { s.Auth.Key.clear(); });
  web::Recorder w;
  web::Request r;
  Reply reply = printToken(w, r, d, env_.users->users[1]);
  EXPECT_EQ(reply.status, 500);
  EXPECT_FALSE(reply.err.ok());
  EXPECT_EQ(w.body(), "");
}

TEST_F(AuthTest, ThePublicUserNeverHoldsASession) {
  settings::Config.Auth.TokenExpirationTime = "2h";
  env_.users->users[4] = StoredUser(4, "publicUser");
  data d = env_.NewData();
  web::Recorder w;
  web::Request none;
  Reply reply = printToken(w, none, d, env_.users->users[4]);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(w.body(), "");

  const int64_t now = Now();
  // The signature and times are good and the claims say "from-token", so the refusal must rest on
  // the name of the stored record for ID 4.
  web::Request r = WithHeader(SignWith(Claims(4, now + 3 * 3600, now)));
  Outcome out = Run(withUser, r);
  EXPECT_EQ(out.reply.status, 401);
  EXPECT_FALSE(out.ran);
}

TEST_F(AuthTest, RenewHandlerIssuesATokenWithTheCurrentRecord) {
  settings::Config.Auth.TokenExpirationTime = "2h";
  const int64_t now = Now();
  // With 600 seconds left the request's own token is due for renewal, which is why the header is
  // expected beside the new token.
  web::Request r = WithHeader(SignWith(Claims(2, now + 600, now)));
  data d = env_.NewData();
  web::Recorder w;
  Reply reply = renewHandler(w, r, d);
  ASSERT_EQ(reply.status, 0);
  EXPECT_EQ(w.Header().Get("X-Renew-Token"), "true");
  // Reading the body back with parseToken checks signature and times as a guard would. The name
  // "bob" shows that the new token was built from the stored record, since the old one said
  // "from-token".
  Result<authToken> token = parseToken(w.body(), kKey, std::chrono::system_clock::now());
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token->User.ID, 2u);
  EXPECT_EQ(token->User.Username, "bob");
  EXPECT_EQ(token->User.Password, "");
  EXPECT_EQ(token->issuer, "Quenlow");

  web::Request none;
  web::Recorder w2;
  data d2 = env_.NewData();
  EXPECT_EQ(renewHandler(w2, none, d2).status, 401);
  EXPECT_EQ(w2.body(), "");
}

TEST_F(AuthTest, IssuedTokenVerifiesWithPyJWT) {
  settings::Config.Auth.TokenExpirationTime = "2h";
  data d = env_.NewData();
  web::Recorder w;
  web::Request r;
  users::User user = env_.users->users[1];
  // Angle brackets, an ampersand and spaces are characters that a JSON writer may escape; the peer
  // must read back the same name. They also make quoting for the shell matter in any text that
  // holds them.
  user.Username = "al<i>ce & co";
  ASSERT_EQ(printToken(w, r, d, user).status, 0);
  Result<boost::json::value> got =
      json::Parse(Peer("verify " + ShellQuote(w.body()) + " " + crypto::HexEncode(kKey)));
  ASSERT_TRUE(got.ok()) << Peer("verify " + ShellQuote(w.body()) + " " + crypto::HexEncode(kKey));
  EXPECT_EQ(boost::json::serialize(got->at("header")), R"({"alg":"HS256","typ":"JWT"})");
  // The peer lists the keys in the order it found them, so this holds the claim order against a
  // second parser.
  EXPECT_EQ(boost::json::serialize(got->at("keys")), R"(["user","iss","exp","iat"])");
  const boost::json::object& claims = got->at("claims").as_object();
  EXPECT_EQ(claims.at("iss"), "Quenlow");
  EXPECT_EQ(claims.at("user").at("username"), "al<i>ce & co");
  EXPECT_EQ(claims.at("user").at("password"), "");
  EXPECT_EQ(claims.at("user").at("id"), 1);
  EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), 7200);

  // Under another key python3-jwt refuses it too.
  EXPECT_EQ(Peer("verify " + ShellQuote(w.body()) + " " + crypto::HexEncode("other")),
            "ERROR InvalidSignatureError");
}

TEST_F(AuthTest, TokensMadeByPyJWTAreAccepted) {
  const int64_t now = Now();
  const std::string claims = fmt::format(
      R"({{"user":{{"id":3,"username":"root","perm":{{"admin":true}}}},"iss":"Quenlow","exp":{},"iat":{}}})",
      now + 7200, now);
  struct Case {
    const char* alg;
    std::string key;
    int status;
  };
  // The claims name root, an admin in the store, so a good signature yields 0 from withAdmin. Bad
  // ones must give 401, not 403, because the user check refuses before permissions count.
  for (const Case& c : std::vector<Case>{{"HS256", std::string(kKey), 0},
                                         {"HS512", std::string(kKey), 0},
                                         {"HS256", "wrong-key", 401},
                                         {"none", "", 401}}) {
    const std::string token = Peer(fmt::format(
        "sign {} {} {}", c.alg, ShellQuote(crypto::HexEncode(c.key)), ShellQuote(claims)));
    // Even the unsigned token must hold two dots; otherwise the extractor would skip it and the
    // 401 would say nothing about verification.
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
    web::Request r = WithHeader(token);
    Outcome out = Run(withAdmin, r);
    EXPECT_EQ(out.reply.status, c.status) << c.alg << " " << c.key;
    EXPECT_EQ(out.ran, c.status == 0) << c.alg;
  }
}

TEST_F(AuthTest, ConcurrentRequestsShareNothingButTheStores) {
  settings::Settings stored = *env_.settings_back->saved;
  rules::Rule deny;
  deny.Regex = true;
  // The pattern is anchored at "/private/", while the requests ask for "/api/private/a": it
  // matches only because the frame strips the "/api" prefix before the handler checks the path.
  deny.Regexp = rules::Regexp("^/private/");
  stored.Rules = std::vector<rules::Rule>{deny};
  env_.settings_back->saved = stored;
  // One handler, and so one guard with its token cache, serves all four threads; each request has
  // its own recorder and request object.
  HttpHandler h = handle(withUser([](web::ResponseWriter& w, web::Request& r, data& d) {
                           if (!d.Check(r.url.path)) return Reply{403, {}};
                           return renderJSON(w, r, d.user->Username);
                         }),
                         "/api", &env_.store, &env_.server);
  const int64_t now = Now();
  const std::string token = SignWith(Claims(2, now + 7200, now));
  std::atomic<int> ok{0}, denied{0};
  log::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        web::Request r = WithHeader(token);
        // Of the 4 * 25 = 100 requests half are private: threads 0 and 2 send 13 each, threads 1
        // and 3 send 12 each, together 50.
        r.url.path = (i + t) % 2 == 0 ? "/api/private/a" : "/api/public/a";
        web::Recorder w;
        h(w, r);
        if (w.status() == 403) ++denied;
        if (w.status() == 200 && w.body() == "\"bob\"") ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 50);
  EXPECT_EQ(denied.load(), 50);
  // Just the 50 refused requests leave a log line; the successful ones leave none.
  EXPECT_EQ(capture.Messages().size(), 50u);
}

// Tokens of every shape: random bytes, random base64url parts, and validly signed claims made of
// JSON fragments. Each is refused with 401 and nothing else happens.
TEST_F(AuthTest, RandomTokensAre401) {
  // The fixed seed repeats the same tokens on each run with a given standard library, so the index
  // printed by a failure leads back to its token.
  std::mt19937 rng(20240305);
  // Yields 0 to n - 1. n must be at least 1, since 0 - 1 wraps around to the largest size_t.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto bytes = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(pick(256));
    return out;
  };
  // Pieces of JSON syntax mixed with values at the limits: 18446744073709551616 is 2^64, one more
  // than uint64_t holds, 1e999 exceeds a double, and the last string is not valid UTF-8.
  const std::vector<std::string> fragments = {
      "{",         "}",           "[",       "]",       ",",       ":",
      "\"user\"",  "\"id\"",      "\"exp\"", "\"iat\"", "\"nbf\"", "\"perm\"",
      "\"rules\"", "null",        "true",    "-1",      "1e999",   "18446744073709551616",
      "\"x\"",     "\"\\u0000\"", "0.5",     "\"\xff\""};
  for (int i = 0; i < 600; ++i) {
    std::string token;
    switch (i % 3) {
      case 0:
        token = bytes(pick(40)) + "." + bytes(pick(40)) + "." + bytes(pick(40));
        break;
      case 1:
        token = B64(bytes(pick(30))) + "." + B64(bytes(pick(60))) + "." + B64(bytes(pick(40)));
        break;
      default: {
        // The outer object is left open after a complete user claim, so the text is valid JSON
        // only if the fragments happen to close it, for example a single "}".
        std::string claims = "{\"user\":{\"id\":1}";
        // The count is drawn once, when the loop starts, and gives 0 to 11 fragments.
        for (size_t n = pick(12); n > 0; --n) claims += fragments[pick(fragments.size())];
        token = SignWith(claims);
        // A signed text that happens to be a valid claims object admits alice; keep to refusals.
        if (parseToken(token, kKey, std::chrono::system_clock::now()).ok()) continue;
      }
    }
    // Random bytes may contain dots themselves. Such tokens would be passed over by the extractor
    // and never verified, so they are left out of the run.
    if (std::count(token.begin(), token.end(), '.') != 2) continue;
    web::Request r = WithHeader(token);
    Outcome out = Run(withUser, r);
    ASSERT_EQ(out.reply.status, 401) << i;
    ASSERT_FALSE(out.ran) << i;
  }
}

}  // namespace
}  // namespace quenlow::http
