/*
 * Tests ReadBody against readers that yield a set number of bytes or fail. Both the result and the
 * amount drawn from the reader are checked, since a refusal must also leave the rest unread.
 */
#include "platform/web/body.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testutil/readers.h"

namespace quenlow::web {
namespace {

using testutil::FailingReader;
using testutil::FillReader;

// Sets the declared length by hand, so that it can disagree with what the reader yields; -1 stands
// for a length not declared.
Request WithBody(std::shared_ptr<io::Reader> body, int64_t content_length) {
  Request r = *NewRequest("PUT", "/api/users/1", std::move(body));
  r.content_length = content_length;
  return r;
}

TEST(ReadBody, UpToTheLimitWholeBeyondItRefusedWithoutReadingTheRest) {
  constexpr size_t kLimit = 100 * 1024;
  const struct {
    const char* name;
    uint64_t size;
    int64_t declared;
    bool too_large;
    // The most bytes that may be drawn: 0 when the declared length alone refuses the body, kLimit
    // + 1 when the excess shows only by reading.
    uint64_t max_read;
  } cases[] = {
      {"empty", 0, 0, false, 0},
      {"exactly the limit", kLimit, kLimit, false, kLimit},
      {"exactly the limit, chunked", kLimit, -1, false, kLimit},
      {"one byte more, chunked", kLimit + 1, -1, true, kLimit + 1},
      {"endless, chunked", UINT64_MAX, -1, true, kLimit + 1},
      {"declared too long", UINT64_MAX, int64_t{1} << 40, true, 0},
      {"declared short, sends more", UINT64_MAX, 10, true, kLimit + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the request, so that its count can still be read after ReadBody returns.
    auto reader = std::make_shared<FillReader>(c.size);
    Request r = WithBody(reader, c.declared);
    Result<std::string> body = ReadBody(r, kLimit);
    if (c.too_large) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error(), ErrBodyTooLarge);
      EXPECT_EQ(body.error().message(), "http: request body too large");
    } else {
      ASSERT_TRUE(body.ok()) << body.error().message();
      EXPECT_EQ(*body, std::string(c.size, 'x'));
    }
    EXPECT_LE(reader->given(), c.max_read);
  }
}

TEST(ReadBody, NoBodyIsEmptyAndReadFailuresComeBack) {
  Request none = *NewRequest("POST", "/x");
  Result<std::string> body = ReadBody(none, 10);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "");

  // With no declared length the early check is passed and the error must come from the read
  // itself.
  Request failing = WithBody(std::make_shared<FailingReader>(Error::New("connection reset")), -1);
  body = ReadBody(failing, 10);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "connection reset");
}

}  // namespace
}  // namespace quenlow::web
