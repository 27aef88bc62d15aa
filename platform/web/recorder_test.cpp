/*
 * Checks the status phrases, the in-memory Recorder and the plain-text error reply. The Recorder
 * tests follow the order of calls: headers count until the status is sent, the first status wins,
 * and a write without a status sends 200. WriteError is then run against a Recorder to see the
 * finished reply.
 */
#include "platform/web/recorder.h"

#include <gtest/gtest.h>

#include "platform/web/status_text.h"

namespace quenlow::web {
namespace {

TEST(StatusTextTest, Phrases) {
  const std::pair<int, std::string> cases[] = {
      {200, "OK"},
      {202, "Accepted"},
      {206, "Partial Content"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {412, "Precondition Failed"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},
      {0, ""},
      {299, ""},
      {999, ""},
      {-1, ""},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(StatusText(code), phrase) << code;
}

TEST(RecorderTest, UntouchedReplyIs200AndEmpty) {
  Recorder w;
  w.Header().Set("Cache-Control", "no-cache");
  EXPECT_EQ(w.status(), 200);
  EXPECT_FALSE(w.wrote_header());
  EXPECT_EQ(w.body(), "");
  // No status was sent, so header() returns the current headers instead of the copy.
  EXPECT_EQ(w.header().Get("Cache-Control"), "no-cache");
}

TEST(RecorderTest, FirstWriteImplies200) {
  Recorder w;
  ASSERT_TRUE(w.Write("ab").ok());
  // Comes too late: the write above has already sent 200.
  w.WriteHeader(404);
  ASSERT_TRUE(w.Write("c").ok());
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "abc");
}

TEST(RecorderTest, StatusOnceAndHeadersAsSent) {
  Recorder w;
  w.Header().Set("X-Renew-Token", "t");
  w.WriteHeader(202);
  w.WriteHeader(500);
  w.Header().Set("X-Late", "ignored");
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.header().Get("X-Renew-Token"), "t");
  EXPECT_FALSE(w.header().Has("X-Late"));
}

TEST(RecorderTest, UsableAsStreamTarget) {
  Recorder w;
  // Ten bytes more than one copy buffer, so a copy in buffer-sized chunks needs a second write,
  // which must append.
  io::StringReader src(std::string(io::kCopyBufferSize + 10, 'x'));
  io::Writer& out = w;
  Result<uint64_t> n = io::Copy(out, src);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, io::kCopyBufferSize + 10);
  EXPECT_EQ(w.body().size(), io::kCopyBufferSize + 10);
}

TEST(WriteErrorTest, PlainText) {
  Recorder w;
  // Left over from a planned reply; 99 would contradict the 14 bytes of the error body.
  w.Header().Set("Content-Length", "99");
  w.Header().Set("Content-Type", "image/png");
  w.Header().Set("X-Renew-Token", "kept");
  ASSERT_TRUE(WriteError(w, "404 Not Found", 404).ok());
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 Not Found\n");
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.header().Has("Content-Length"));
  EXPECT_EQ(w.header().Get("X-Renew-Token"), "kept");
}

}  // namespace
}  // namespace quenlow::web
