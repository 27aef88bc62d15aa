// JSON bodies over their limit: every handler that decodes one answers 413 and reads no more than
// one byte past the limit, whatever the client sends or declares.
#include "backend/http/body.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/http/http_test_util.h"
#include "backend/http/settings.h"
#include "backend/http/share.h"
#include "backend/http/users.h"
#include "platform/log/log.h"
#include "platform/testutil/readers.h"
#include "platform/web/body.h"

namespace quenlow::http {
namespace {

class JSONBodyLimitTest : public ::testing::Test {
 protected:
  JSONBodyLimitTest() {
    users::User admin;
    admin.ID = 1;
    admin.Username = "admin";
    admin.Perm.Admin = true;
    admin.Perm.Share = true;
    env_.users->users[1] = admin;
    users::User self;
    self.ID = 2;
    self.Username = "self";
    env_.users->users[2] = self;
  }

  // The status of method on target by user with a body of size bytes that declares
  // content_length; *given is what the handler read of it.
  int Send(const handleFunc& fn, const char* method, const char* target, uint64_t user,
           uint64_t size, int64_t content_length, uint64_t* given) {
    // A JSON text: "{" followed by blanks, so that everything up to the limit is valid so far.
    auto body = std::make_shared<testutil::FillReader>(size, ' ', '{');
    Result<web::Request> r = web::NewRequest(method, target, body);
    EXPECT_TRUE(r.ok());
    r->content_length = content_length;
    r->vars["id"] = std::to_string(user);
    r->header.Set("X-Auth", testing::UserToken(user, "test-signing-key"));
    web::Recorder w;
    log::Capture quiet;
    handle(fn, "", &env_.store, &env_.server)(w, *r);
    *given = body->given();
    return w.status();
  }

  testing::Env env_;
};

TEST_F(JSONBodyLimitTest, EveryJSONHandlerAnswers413WithoutReadingTheRest) {
  const struct {
    const char* name;
    const handleFunc* fn;
    const char* method;
    uint64_t user;
  } handlers[] = {
      {"own user record", &userPutHandler, "PUT", 2},
      {"new user", &userPostHandler, "POST", 1},
      {"settings", &settingsPutHandler, "PUT", 1},
      {"share link", &sharePostHandler, "POST", 1},
  };
  const struct {
    const char* name;
    uint64_t size;
    int64_t declared;
    uint64_t max_read;
  } bodies[] = {
      {"a gigabyte, chunked", uint64_t{1} << 30, -1, kMaxJSONBody + 1},
      {"endless, declared short", UINT64_MAX, 100, kMaxJSONBody + 1},
      {"declared a gigabyte", uint64_t{1} << 30, int64_t{1} << 30, 0},
      {"one byte over", kMaxJSONBody + 1, -1, kMaxJSONBody + 1},
  };
  for (const auto& h : handlers) {
    for (const auto& b : bodies) {
      SCOPED_TRACE(std::string(h.name) + ", " + b.name);
      uint64_t given = 0;
      EXPECT_EQ(Send(*h.fn, h.method, "/x", h.user, b.size, b.declared, &given), 413);
      EXPECT_LE(given, b.max_read);
    }
    // A body of exactly the limit is read whole and judged on what it says (here: an object
    // that never closes).
    SCOPED_TRACE(std::string(h.name) + ", at the limit");
    uint64_t given = 0;
    EXPECT_EQ(Send(*h.fn, h.method, "/x", h.user, kMaxJSONBody, -1, &given), 400);
    EXPECT_EQ(given, kMaxJSONBody);
  }
}

TEST(ErrToStatus, BodyTooLargeIs413AlsoWrapped) {
  EXPECT_EQ(errToStatus(web::ErrBodyTooLarge), 413);
  EXPECT_EQ(errToStatus(Wrapf("failed to decode body: %w", web::ErrBodyTooLarge)), 413);
  EXPECT_EQ(bodyStatus(Wrapf("failed to decode body: %w", web::ErrBodyTooLarge), 400), 413);
  EXPECT_EQ(bodyStatus(Error::New("json: syntax error"), 400), 400);
}

}  // namespace
}  // namespace quenlow::http
