/*
 * Checks Basic logins on a real users store with the single user ann. Status builds a PROPFIND
 * request from a given peer, runs it through an Authenticator and returns the reply's status. One
 * test covers which peers may use Basic over plain HTTP, the other the challenge, the failure
 * budget and remembered credentials.
 */
#include "backend/dav/dav_auth.h"

#include <gtest/gtest.h>

#include <memory>

#include "backend/http/db_test_util.h"
#include "platform/crypto/base64.h"
#include "platform/web/recorder.h"

namespace quenlow::dav {
namespace {

class DavAuthTest : public http::testing::DatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDatabase("dav_auth"));
    server_.Root = dir_.string();
    users::User u;
    u.Username = "ann";
    u.Password = "ann-pass";  // the store hashes it
    u.Scope = "/";
    u.Locale = "en";
    ASSERT_TRUE(store_.Users->Save(u).ok());
  }

  // The status of a request from peer with the given Basic credentials (none when empty).
  int Status(Authenticator& auth, const std::string& peer, const std::string& credentials,
             web::Recorder& w) {
    Result<web::Request> r = web::NewRequest("PROPFIND", "/dav/");
    EXPECT_TRUE(r.ok());
    r->remote_addr = peer;
    if (!credentials.empty()) {
      r->header.Set("Authorization", "Basic " + crypto::Base64Encode(credentials));
    }
    http::data d(http::RequestSettings(std::make_shared<settings::Settings>(), &server_), &store_);
    http::Reply reply = auth(w, *r, d);
    // Status 0 means the request was let in, and only then is d.user looked at.
    if (reply.status == 0) {
      EXPECT_EQ(d.user->Username, "ann");
    }
    return reply.status;
  }
};

TEST_F(DavAuthTest, BasicOverPlainHttpOnlyFromLoopbackUnlessAllowed) {
  struct Case {
    std::string peer;
    bool allow_flag;
    std::string tls_cert;
    int want;
  } cases[] = {
      {"127.0.0.1:4000", false, "", 0},   {"[::1]:4000", false, "", 0},
      {"192.0.2.7:4000", false, "", 403}, {"[2001:db8::1]:4000", false, "", 403},
      {"192.0.2.7:4000", true, "", 0},    {"192.0.2.7:4000", false, "/etc/cert.pem", 0},
  };
  for (const Case& c : cases) {
    AuthOptions o;
    o.basic_over_http = c.allow_flag;
    // The flag is taken at construction, so each case needs its own Authenticator; the certificate
    // is read through server_ on each request.
    Authenticator auth(o);
    server_.TLSCert = c.tls_cert;
    web::Recorder w;
    EXPECT_EQ(Status(auth, c.peer, "ann:ann-pass", w), c.want) << c.peer;
  }
}

TEST_F(DavAuthTest, WrongOrMissingCredentialsAreChallengedAndCounted) {
  // A refill of 0.001 per minute is one in 1000 minutes, so within the test the budget is just the
  // burst of two failures.
  ratelimit::Limiter limiter(ratelimit::Limiter::Options{.burst = 2, .per_minute = 0.001});
  AuthOptions o;
  o.limiter = &limiter;
  o.client_address = [](const web::Request&) { return std::string("192.0.2.9"); };
  Authenticator auth(o);
  web::Recorder none;
  // A request without credentials never reaches the limiter, so both failures are still left.
  EXPECT_EQ(Status(auth, "127.0.0.1:1", "", none), 401);
  EXPECT_TRUE(none.header().Get("WWW-Authenticate").starts_with("Basic realm="));
  web::Recorder w1, w2, w3;
  EXPECT_EQ(Status(auth, "127.0.0.1:1", "ann:wrong", w1), 401);
  EXPECT_EQ(Status(auth, "127.0.0.1:1", "nobody:x", w2), 401);
  // The wrong password and the unknown name used up the two, so this third try is stopped before
  // its password is checked.
  EXPECT_EQ(Status(auth, "127.0.0.1:1", "ann:wrong", w3), 429);
  EXPECT_FALSE(w3.header().Get("Retry-After").empty());
  // Credentials that passed once are remembered, and still need the right password.
  Authenticator fresh(AuthOptions{});
  web::Recorder ok1, ok2, bad;
  EXPECT_EQ(Status(fresh, "127.0.0.1:1", "ann:ann-pass", ok1), 0);
  EXPECT_EQ(Status(fresh, "127.0.0.1:1", "ann:ann-pass", ok2), 0);
  // Another password gives another digest, so the remembered entry is not found and the full check
  // refuses it.
  EXPECT_EQ(Status(fresh, "127.0.0.1:1", "ann:ann-passX", bad), 401);
}

}  // namespace
}  // namespace quenlow::dav
