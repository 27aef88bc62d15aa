/*
 * Drives Router in memory: web::NewRequest builds a request, the router serves it into a
 * web::Recorder, and the test reads status, body and headers back. Most handlers write their own
 * name, the path they saw and the variable "id", so one body shows which route won, whether the
 * base came off and what the pattern captured. The later tests also look at the request after the
 * call, because the router edits it in place and must restore it.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include "platform/web/recorder.h"

namespace quenlow::server {
namespace {

// A handler that answers with its name, the path it saw and the route variable "id".
http::HttpHandler named(std::string name) {
  return [name](web::ResponseWriter& w, web::Request& r) {
    // the client's reading checks the reply
    (void)w.Write(name + " " + r.url.path + " " + r.Var("id"));
  };
}

Router table(std::string base) {
  Router r(std::move(base));
  r.Exact("/api/login", {{"POST", named("login")}});
  r.Exact("/api/shares", {{"GET", named("shares")}});
  // Without a trailing "/" this prefix also serves "/api/share" itself, but not "/api/sharex",
  // where an "x" follows instead of "/".
  r.Prefix("/api/share", {{"GET", named("share")}, {"DELETE", named("share-delete")}});
  r.Prefix("/api/public/dl/", {{"GET", named("dl")}});
  r.Prefix("/api/resources", {{"GET", named("res")}, {"PUT", named("res-put")}});
  r.Exact("/api/users", {{"GET", named("users")}});
  r.Pattern("/api/users/{id}", {{"GET", named("user")}});
  return r;
}

struct Case {
  std::string base;
  std::string method;
  std::string target;
  int status;
  // Ends in a space when the route sets no "id", because the handler writes the separator anyway.
  std::string body;  // for 200
  // Compared in every case, so an empty value means that the reply must carry no "Allow".
  std::string allow;
};

TEST(RouterTest, Dispatch) {
  // "/api/users/" splits into "api", "users" and an empty element, which "{id}" refuses, hence
  // 404. "/apps/api/users" begins with the base "/app", but the next character is "s", so the base
  // does not match.
  const Case cases[] = {
      {"", "POST", "/api/login", 200, "login /api/login ", ""},
      {"", "GET", "/api/login", 405, "", "POST"},
      {"", "GET", "/api/shares", 200, "shares /api/shares ", ""},
      {"", "GET", "/api/share/a/b", 200, "share /api/share/a/b ", ""},
      {"", "GET", "/api/share", 200, "share /api/share ", ""},
      {"", "DELETE", "/api/share/x", 200, "share-delete /api/share/x ", ""},
      {"", "PUT", "/api/share/x", 405, "", "DELETE, GET, HEAD"},
      {"", "GET", "/api/sharex", 404, "", ""},
      {"", "GET", "/api/public/dl/abc/f", 200, "dl /api/public/dl/abc/f ", ""},
      {"", "GET", "/api/public/dl", 404, "", ""},
      {"", "HEAD", "/api/resources/a%20b", 200, "res /api/resources/a b ", ""},
      {"", "GET", "/api/users/7", 200, "user /api/users/7 7", ""},
      {"", "GET", "/api/users/", 404, "", ""},
      {"", "GET", "/api/users/7/x", 404, "", ""},
      {"", "GET", "/", 404, "", ""},
      {"/app/", "GET", "/app/api/users/3", 200, "user /api/users/3 3", ""},
      {"/app", "GET", "/api/users/3", 404, "", ""},
      {"/app", "GET", "/apps/api/users", 404, "", ""},
      {"/app", "GET", "/app/api/resources", 200, "res /api/resources ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.method + " " + c.target);
    Router r = table(c.base);
    Result<web::Request> req = web::NewRequest(c.method, c.target);
    ASSERT_TRUE(req.ok());
    web::Recorder w;
    r(w, *req);
    EXPECT_EQ(w.status(), c.status);
    // Error replies get their body from writeStatusReply, so only the handlers' own bodies are
    // compared.
    if (c.status == 200) {
      EXPECT_EQ(w.body(), c.body);
    }
    EXPECT_EQ(w.header().Get("Allow"), c.allow);
  }
}

TEST(RouterTest, HandlerGetsTheRequestItselfAndTheCallerGetsItsPathsBack) {
  Router r("/app");
  const web::Request* seen = nullptr;
  r.Pattern("/api/users/{id}",
            {{"GET", [&](web::ResponseWriter& w, web::Request& in) {
                seen = &in;
                // the client's reading checks the reply
                (void)w.Write(in.url.path + " " + in.url.raw_path + " " + in.Var("id"));
                // Spoils the path and the variable on purpose: the checks after the call hold only
                // if the router puts the caller's values back.
                in.url.path = "/changed";
                in.vars["id"] = "changed";
              }}});
  Result<web::Request> req = web::NewRequest("GET", "/app/api/users/3");
  ASSERT_TRUE(req.ok());
  // "%33" is an escaped "3", so the raw and decoded paths differ and the body shows that each lost
  // "/app" separately.
  req->url.raw_path = "/app/api/users/%33";
  req->header.Set("X-Test", "kept");
  web::Recorder w;
  r(w, *req);
  EXPECT_EQ(seen, &*req);
  EXPECT_EQ(w.body(), "/api/users/3 /api/users/%33 3");
  EXPECT_EQ(req->url.path, "/app/api/users/3");
  EXPECT_EQ(req->url.raw_path, "/app/api/users/%33");
  EXPECT_TRUE(req->vars.empty());
  EXPECT_EQ(req->header.Get("X-Test"), "kept");
}

// Reserved prefixes are looked at only after every route has failed, so "/api/users/7" is still
// served. They end at an element boundary, so "/apix" reaches the fallback.
TEST(RouterTest, FallbackTakesWhatNoRouteMatchesOutsideReservedPrefixes) {
  const std::pair<const char*, int> cases[] = {
      {"/", 200},           {"/files/a/b", 200}, {"/share/h", 200},
      {"/apix", 200},       {"/api", 404},       {"/api/nothing", 404},
      {"/api/users/7", 200}, {"/health", 404},
  };
  Router r = table("");
  r.Fallback({{"GET", named("app")}}, {"/api", "/health"});
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    Result<web::Request> req = web::NewRequest("GET", target);
    ASSERT_TRUE(req.ok());
    web::Recorder w;
    r(w, *req);
    EXPECT_EQ(w.status(), status);
    if (status == 200 && std::string(target) != "/api/users/7") {
      EXPECT_EQ(w.body(), "app " + std::string(target) + " ");
    }
  }
  // The fallback counts as a match, so a method it lacks gives 405 rather than 404.
  Result<web::Request> post = web::NewRequest("POST", "/files/a");
  ASSERT_TRUE(post.ok());
  web::Recorder w;
  r(w, *post);
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.header().Get("Allow"), "GET, HEAD");
}

TEST(RouterTest, RawPathLosesTheBaseToo) {
  Router r("/app");
  std::string raw;
  r.Prefix("/api/raw",
           {{"GET", [&](web::ResponseWriter&, web::Request& q) { raw = q.url.raw_path; }}});
  // "%2F" decodes to "/", so only the raw path still tells "a%2Fb" from two elements.
  Result<web::Request> req = web::NewRequest("GET", "/app/api/raw/a%2Fb");
  ASSERT_TRUE(req.ok());
  web::Recorder w;
  r(w, *req);
  EXPECT_EQ(raw, "/api/raw/a%2Fb");
  EXPECT_EQ(req->url.raw_path, "/app/api/raw/a%2Fb");  // the caller's request is unchanged
}

}  // namespace
}  // namespace quenlow::server
