/*
 * Checks the HTTP helpers against in-memory requests and recorders, with no server or socket. Most
 * tests are tables whose rows go through one helper and are compared with literal results, the
 * row's name or input being printed on a mismatch. The remaining tests cover what a table shows
 * badly: failed encoding, failed writing, the identity of the request passed on, and a NUL byte
 * inside a header.
 */
#include "backend/http/utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "backend/errors/errors.h"
#include "platform/web/body.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

TEST(ErrToStatus, Table) {
  const Error plain = Error::New("boom");
  struct Case {
    const char* name;
    Error err;
    int status;
  };
  // The rows pair each sentinel with a wrapped form, since the two can differ: ErrNotExist gives
  // 404 but its wrap 500, while ErrPermissionDenied stays 403 even under two wraps. The "same
  // message" row shows that identity counts, not text.
  const std::vector<Case> cases = {
      {"success", Error(), 200},
      {"EACCES", Error::Os(EACCES, "open", "/a"), 403},
      {"EPERM", Error::Os(EPERM, "chmod", "/a"), 403},
      {"ENOENT", Error::Os(ENOENT, "stat", "/a"), 404},
      {"EEXIST", Error::Os(EEXIST, "mkdir", "/a"), 409},
      {"ENOTEMPTY", Error::Os(ENOTEMPTY, "remove", "/a"), 409},
      {"other errno", Error::Os(EIO, "read", "/a"), 500},
      {"wrapped ENOENT loses its errno", Wrapf("reading: %w", Error::Os(ENOENT, "stat")), 500},
      {"ErrNotExist", errors::ErrNotExist, 404},
      {"wrapped ErrNotExist", Wrapf("lookup: %w", errors::ErrNotExist), 500},
      {"ErrExist", errors::ErrExist, 409},
      {"wrapped ErrExist", Wrapf("save: %w", errors::ErrExist), 500},
      {"ErrPermissionDenied", errors::ErrPermissionDenied, 403},
      {"wrapped ErrPermissionDenied", Wrapf("a: %w", Wrapf("b: %w", errors::ErrPermissionDenied)),
       403},
      {"ErrInvalidRequestParams", errors::ErrInvalidRequestParams, 400},
      {"wrapped ErrInvalidRequestParams", Wrapf("x: %w", errors::ErrInvalidRequestParams), 400},
      {"ErrRootUserDeletion", errors::ErrRootUserDeletion, 403},
      {"wrapped ErrRootUserDeletion", Wrapf("x: %w", errors::ErrRootUserDeletion), 403},
      {"same message, other identity", Error::New("the resource does not exist"), 500},
      {"ErrEmptyKey", errors::ErrEmptyKey, 500},
      {"plain", plain, 500},
      {"body broken off", Error::WithMessage("read request body: eof", web::ErrMalformedBody),
       400},
      {"wrapped body fault", Wrapf("write a: %w", web::ErrMalformedBody), 400},
      {"body too large", Wrapf("decode: %w", web::ErrBodyTooLarge), 413},
  };
  for (const Case& c : cases) EXPECT_EQ(errToStatus(c.err), c.status) << c.name;
}

TEST(RenderJSON, WritesCompactEscapedJSON) {
  web::Recorder w;
  Result<web::Request> r = web::NewRequest("GET", "/");
  ASSERT_TRUE(r.ok());
  const std::map<std::string, std::vector<std::string>> value = {{"b", {"<a&b>"}}, {"a", {}}};
  Reply reply = renderJSON(w, *r, value);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.err.ok());
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body(), R"({"a":[],"b":["\u003ca\u0026b\u003e"]})");
}

TEST(RenderJSON, EncodingFailureWritesNothing) {
  web::Recorder w;
  Result<web::Request> r = web::NewRequest("GET", "/");
  ASSERT_TRUE(r.ok());
  // The division gives infinity, which JSON has no way to write, so encoding fails before the
  // writer is touched.
  Reply reply = renderJSON(w, *r, std::vector<double>{1.0 / 0.0});
  EXPECT_EQ(reply.status, 500);
  EXPECT_FALSE(reply.err.ok());
  // With no header sent, the frame can still write its own 500 reply from the returned status.
  EXPECT_FALSE(w.wrote_header());
  EXPECT_EQ(w.body(), "");
}

// A writer whose writes fail, to see the write error come back.
class FailingWriter : public web::ResponseWriter {
 public:
  web::Header& Header() override { return header_; }
  void WriteHeader(int) override {}
  // Carries an errno so that the test can recognise this very error when it comes back.
  Error Write(std::string_view) override { return Error::Os(EPIPE, "write"); }

 private:
  web::Header header_;
};

TEST(RenderJSON, WriteFailureIs500) {
  FailingWriter w;
  Result<web::Request> r = web::NewRequest("GET", "/");
  ASSERT_TRUE(r.ok());
  Reply reply = renderJSON(w, *r, std::string("x"));
  EXPECT_EQ(reply.status, 500);
  // The errno survives only because renderJSON returns the write error as it is; a wrap would hide
  // it.
  EXPECT_EQ(reply.err.Errno(), EPIPE);
}

TEST(StripPrefix, Table) {
  struct Case {
    const char* prefix;
    const char* target;
    const char* path;
    const char* raw_path;
  };
  const std::vector<Case> cases = {
      {"/api/share", "/api/share/abc", "/abc", "/abc"},
      {"/api/share", "/api/share", "", ""},
      // A byte prefix, not a comparison of whole path elements.
      {"/api/share", "/api/shares/x", "s/x", "s/x"},
      {"/api/share", "/other/abc", "/other/abc", "/other/abc"},
      // Decoded and raw paths are stripped independently.
      {"/a b", "/a%20b/c", "/c", "/a%20b/c"},
      {"/a%20b", "/a%20b/c", "/a b/c", "/c"},
  };
  for (const Case& c : cases) {
    Result<web::Request> r = web::NewRequest("GET", c.target);
    ASSERT_TRUE(r.ok()) << c.target;
    // Set by hand so that each row has a raw path to strip, holding the target still
    // percent-encoded. For "/a%20b/c" the prefix "/a b" then matches only the decoded path, and
    // "/a%20b" only the raw one.
    r->url.raw_path = std::string(c.target);
    r->header.Set("X-Test", "kept");
    const web::Request before = *r;
    // A copy taken inside the handler, because the request has its old paths back by the time h
    // returns and would no longer show what the handler saw.
    web::Request seen;
    HttpHandler h =
        stripPrefix(c.prefix, [&](web::ResponseWriter&, web::Request& in) { seen = in; });
    web::Recorder w;
    h(w, *r);
    EXPECT_EQ(seen.url.path, c.path) << c.prefix << " " << c.target;
    EXPECT_EQ(seen.url.raw_path, c.raw_path) << c.prefix << " " << c.target;
    EXPECT_EQ(seen.header.Get("X-Test"), "kept");
    EXPECT_EQ(r->url.path, before.url.path) << "the caller's request must stay unchanged";
    EXPECT_EQ(r->url.raw_path, before.url.raw_path);
  }
}

TEST(StripPrefix, EmptyOrRootPrefixPassesTheRequestItself) {
  // Both prefixes make stripPrefix return the handler unwrapped; stripping "/" would otherwise
  // turn "/abc" into "abc".
  for (const char* prefix : {"", "/"}) {
    Result<web::Request> r = web::NewRequest("GET", "/abc");
    ASSERT_TRUE(r.ok());
    const web::Request* seen = nullptr;
    HttpHandler h =
        stripPrefix(prefix, [&](web::ResponseWriter&, web::Request& in) { seen = &in; });
    web::Recorder w;
    h(w, *r);
    // Compares addresses, not contents: the handler must get the caller's own object.
    EXPECT_EQ(seen, &*r) << "prefix \"" << prefix << "\"";
    EXPECT_EQ(r->url.path, "/abc");
  }
}

TEST(ClientAddress, Table) {
  struct Case {
    const char* name;
    const char* real_ip;  // nullptr: header absent
    const char* forwarded;
    const char* peer;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"peer IPv4", nullptr, nullptr, "192.0.2.1:1234", "192.0.2.1"},
      {"peer IPv6", nullptr, nullptr, "[2001:db8::1]:443", "2001:db8::1"},
      {"peer without port", nullptr, nullptr, "192.0.2.9", "192.0.2.9"},
      {"peer empty", nullptr, nullptr, "", ""},
      {"first public entry", nullptr, "10.0.0.1, 203.0.113.5 , 198.51.100.7", "192.0.2.1:1",
       "203.0.113.5"},
      {"every local range skipped", "r",
       "127.0.0.1,10.1.2.3,172.16.0.1,172.31.255.255,192.168.1.1,169.254.1.1,::1,fc00::1,"
       "fdff::1,fe80::1,::ffff:10.0.0.1",
       "192.0.2.1:1", "r"},
      {"just outside 172.16/12", nullptr, "172.32.0.1", "192.0.2.1:1", "172.32.0.1"},
      {"just outside fe80::/10", nullptr, "fec0::1", "192.0.2.1:1", "fec0::1"},
      {"garbage entries skipped", "9.9.9.9", "unknown, 01.2.3.4, 1.2.3, fe80::1%eth0",
       "192.0.2.1:1", "9.9.9.9"},
      {"public IPv6", nullptr, " 2001:db8::2", "192.0.2.1:1", "2001:db8::2"},
      {"only X-Real-Ip", "198.51.100.1", nullptr, "192.0.2.1:1", "198.51.100.1"},
      {"X-Real-Ip taken as it is", "10.0.0.1", nullptr, "192.0.2.1:1", "10.0.0.1"},
      {"both empty: peer", "", "", "192.0.2.1:1", "192.0.2.1"},
      {"local forwarded, no real ip", nullptr, "10.0.0.1", "192.0.2.1:1", ""},
  };
  for (const Case& c : cases) {
    web::Request r;
    r.remote_addr = c.peer;
    // An absent header and an empty one are separate cases here, though clientAddress treats them
    // alike: both lead to the peer address.
    if (c.real_ip != nullptr) r.header.Set("X-Real-Ip", c.real_ip);
    if (c.forwarded != nullptr) r.header.Set("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(clientAddress(r), c.want) << c.name;
  }
}

TEST(ClientAddress, EntryWithNulByteIsNotAnAddress) {
  web::Request r;
  r.header.Set("X-Forwarded-For", std::string("8.8.8.8\0x", 9));
  r.header.Set("X-Real-Ip", "real");
  EXPECT_EQ(clientAddress(r), "real");
}

TEST(WriteStatusReply, Table) {
  struct Case {
    int status;
    const char* body;
  };
  // 599 has no reason phrase, so its body keeps the blank after the number and then the line feed.
  for (const Case& c : std::vector<Case>{
           {404, "404 Not Found\n"}, {200, "200 OK\n"}, {202, "202 Accepted\n"}, {599, "599 \n"}}) {
    web::Recorder w;
    w.Header().Set("X-Renew-Token", "true");
    // A length set for some earlier body would be wrong for this one, so it must be gone
    // afterwards, while the unrelated X-Renew-Token has to stay.
    w.Header().Set("Content-Length", "99");
    EXPECT_TRUE(writeStatusReply(w, c.status).ok());
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.header().Get("X-Renew-Token"), "true");
    EXPECT_FALSE(w.header().Has("Content-Length"));
  }
}

}  // namespace
}  // namespace quenlow::http
