// The wire protocol through a raw socket: malformed input, body framing, "Expect:
// 100-continue", and the framing of replies, read back by the test's own reply reader.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/httpserver/errors.h"
#include "platform/httpserver/server_test_util.h"
#include "platform/httpserver/test_client.h"
#include "platform/web/body.h"
#include "platform/web/status_text.h"

namespace quenlow::httpserver::testing {
namespace {

// Each test runs twice: with the worker that served a request taking the next one on the same
// connection, and with every request read by the I/O threads.
class ProtocolTest : public ServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Hides ServerTest::Start so that each test picks its body limit while the test parameter picks
  // the path; 0 leaves bodies unlimited.
  void Start(Handler handler, uint64_t max_body_size = 0) {
    Options o;
    o.max_body_size = max_body_size;
    // With no wait a worker hands the connection back after each reply, so the I/O threads read
    // the next request; otherwise the default of 20 ms stands.
    if (!GetParam()) o.worker_wait = std::chrono::microseconds(0);
    ServerTest::Start(std::move(handler), o);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, ProtocolTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WorkerKeeps" : "IoThreadsRead";
                         });

struct Malformed {
  const char* name;
  std::string request;
  int status;
};

TEST_P(ProtocolTest, MalformedRequestsNeverReachTheHandler) {
  // Handlers run on the server's threads while the test thread reads the count, so it is atomic.
  std::atomic<int> calls{0};
  Start([&](web::ResponseWriter& w, web::Request&) {
    ++calls;
    (void)w.Write("ok");  // the client's reading checks the reply
  });
  // One field of 70 * 1024 = 71680 bytes passes the default header_limit of 65536 by itself.
  std::string huge =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
  // Each field takes only 17 to 20 bytes, but 4000 of them come to 78890 bytes, so their sum
  // passes header_limit though no single field is large.
  for (int i = 0; i < 4000; ++i) many += "X-" + std::to_string(i) + ": 0123456789\r\n";
  many += "\r\n";
  // The two differing Content-Length values (1 and 2) leave the body's end undecided. The last
  // entry gives its length, 11, because it holds zero bytes, at which a plain C string would end.
  const std::vector<Malformed> cases = {
      {"bad method", "G@T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"cut escape", "GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"NUL in path", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", "GET a/b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"huge header field", huge, 431},
      {"too many fields", many, 431},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/2 request line", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"HTTP/0.9 request line", "GET /\r\n\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"coding after chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn = Connect();
    ASSERT_TRUE(conn.ok());
    conn.Send(c.request);
    WireReply reply;
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.Get("connection"), "close");
    EXPECT_EQ(reply.body.substr(0, 4), std::to_string(c.status) + " ");
    EXPECT_TRUE(conn.ReadsEof());
  }
  EXPECT_EQ(calls, 0);
  // A client that sends half a request and leaves costs nothing either.
  {
    RawConn conn = Connect();
    conn.Send("GET / HTTP/1.1\r\nHo");
  }
  RawConn conn = Connect();
  conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "ok");
  EXPECT_EQ(calls, 1);
  // Behind a good request on the same connection, a bad one is refused all the same.
  for (const Malformed& c : cases) {
    SCOPED_TRACE(std::string("after a good request: ") + c.name);
    RawConn keep = Connect();
    // Both requests go out in one send, so the server may already hold the bad one's bytes when it
    // finishes the good one and has to parse them from what it kept.
    keep.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n" + c.request);
    ASSERT_TRUE(keep.ReadReply(reply)) << keep.error();
    EXPECT_EQ(reply.body, "ok");
    ASSERT_TRUE(keep.ReadReply(reply)) << keep.error();
    EXPECT_EQ(reply.status, c.status);
  }
  // Each round adds one call for its good request and none for the bad one: 18 cases after the
  // earlier 1 make 19.
  EXPECT_EQ(calls, 1 + static_cast<int>(cases.size()));
  // The handler refers to calls, a local, so the server stops before it goes out of scope.
  StopServer();
}

// The handler tells a body fault of the client's (400 or 413) from any other (500) by the
// error's identity alone, as the handler layer does.
TEST_P(ProtocolTest, BodiesCutShortOrMisframedAreErrorsToTheHandler) {
  Start(
      [](web::ResponseWriter& w, web::Request& r) {
        Result<std::string> body = io::ReadAll(*r.body);
        if (!body.ok()) {
          int status = Is(body.error(), web::ErrBodyTooLarge)    ? 413
                       : Is(body.error(), web::ErrMalformedBody) ? 400
                                                                 : 500;
          return (void)web::WriteError(w, body.error().message(), status);
        }
        (void)w.Write("got " + *body);  // the client's reading checks the reply
      },
      100);
  // The limit is 100 bytes, and both cases over it carry 101 (0x65 as a chunk size). The declared
  // length is refused before the handler runs, so its reply starts with "413 "; the chunked body
  // fails inside the handler's read, and the reply carries that error's text.
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body_prefix;
  } cases[] = {
      {"whole", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200, "got hello"},
      {"chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\nTrailer: t\r\n\r\n",
       200, "got hello"},
      {"cut short", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten b", 400,
       "read request body"},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, "read request body"},
      {"chunk cut short", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
       400, "read request body"},
      {"bad chunk end",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", 400,
       "read request body"},
      {"length over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n", 413,
       "413 "},
      {"chunks over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" +
           std::string(101, 'x') + "\r\n0\r\n\r\n",
       413, "read request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn = Connect();
    conn.Send(c.request);
    // Ends the client's side of the stream, so a body cut short meets end of input at once instead
    // of waiting out read_timeout, while the reply can still be read.
    conn.ShutdownWrite();
    WireReply reply;
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.substr(0, c.body_prefix.size()), c.body_prefix) << reply.body;
  }
}

TEST_P(ProtocolTest, AnswersExpectContinueWhenTheHandlerReads) {
  Start([](web::ResponseWriter& w, web::Request& r) {
    if (r.url.path == "/refuse") return (void)web::WriteError(w, "no", 401);
    Result<std::string> body = io::ReadAll(*r.body);
    // the client's reading checks the reply
    (void)w.Write(body.ok() ? "got " + *body : body.error().message());
  });
  RawConn conn = Connect();
  // Only the header goes out; the five bytes follow once the 100 has come, so a server that did
  // not send it would leave both sides waiting.
  conn.Send("PUT /take HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  WireReply interim;
  ASSERT_TRUE(conn.ReadReply(interim)) << conn.error();
  EXPECT_EQ(interim.status_line, "HTTP/1.1 100 Continue");
  conn.Send("hello");
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "got hello");
  EXPECT_FALSE(reply.Has("connection"));

  // A handler that answers without reading: no interim reply, and the connection closes, since
  // the client may or may not send the body now.
  conn.Send("PUT /refuse HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The first reply read is the 401 itself, which shows that no 100 came before it.
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.Get("connection"), "close");
  EXPECT_TRUE(conn.ReadsEof());
}

TEST_P(ProtocolTest, UnreadBodiesAreSkippedOrEndTheConnection) {
  // the client's reading checks the reply
  Start([](web::ResponseWriter& w, web::Request&) { (void)w.Write("ignored"); });
  RawConn conn = Connect();
  // The handler leaves these ten bytes unread. Unless the server skips exactly them, the GET that
  // follows would be parsed starting at "0123456789".
  conn.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "ignored");

  // Too much to skip: the reply says the connection ends.
  RawConn big = Connect();
  // Declares 100000000 bytes but sends only 1048576 and keeps its side open, so the reply has to
  // come without the rest of the body.
  big.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
           std::string(1 << 20, 'z'));
  ASSERT_TRUE(big.ReadReply(reply)) << big.error();
  EXPECT_EQ(reply.body, "ignored");
  EXPECT_EQ(reply.Get("connection"), "close");
}

struct Framing {
  const char* name;
  std::string request;
  // Tells the reply reader that this answers a HEAD, so a Content-Length there announces no bytes
  // to read.
  bool head;
  int status;
  // "-" when the reply must have no "Content-Length".
  std::string content_length;
  bool chunked;
  std::string body;
  // The reply asks to close the connection (else a second request must be served on it).
  bool close;
};

TEST_P(ProtocolTest, FramesRepliesByWhatTheHandlerDid) {
  std::string big(200 * 1024, 'b');
  std::atomic<bool> refused_body{false};
  Start([&](web::ResponseWriter& w, web::Request& r) {
    const std::string& p = r.url.path;
    if (p == "/none") return;
    if (p == "/small") return (void)w.Write("hello");
    if (p == "/big") {
      // Three writes of 70, 70 and 60 KiB: substr cuts the last one at the end of big. The handler
      // declares no length, and the cases expect chunked framing in HTTP/1.1 and, in HTTP/1.0, a
      // body ended by closing.
      for (size_t i = 0; i < big.size(); i += 70 * 1024) {
        // the client's reading checks the reply
        (void)w.Write(std::string_view(big).substr(i, 70 * 1024));
      }
      return;
    }
    if (p == "/sized") {
      // The 7 + 3 bytes written below make up the declared 10, so the reply keeps this length and
      // is not chunked despite the two writes.
      w.Header().Set("Content-Length", "10");
      (void)w.Write("0123456");  // the client's reading checks the reply
      (void)w.Write("789");  // the client's reading checks the reply
      return;
    }
    if (p == "/204") {
      w.WriteHeader(204);
      // A 204 has no body, so Write has to report the refusal to the handler rather than drop the
      // byte silently.
      refused_body = w.Write("x") == ErrBodyNotAllowed;
      return;
    }
    if (p == "/304") {
      w.Header().Set("Content-Length", "99");
      return w.WriteHeader(304);
    }
    if (p == "/inject") {
      // CR and LF each become a space, so the value stays one field: "a  Injected: yes", with two
      // spaces. The name below contains a space, which no field name may, and its field is left
      // out.
      w.Header().Set("X-Name", "a\r\nInjected: yes");
      w.Header().Set("Bad Name", "v");
      return (void)w.Write("x");
    }
    if (p == "/error") return (void)web::WriteError(w, "nope", 404);
    if (p == "/late") {
      w.WriteHeader(201);
      w.Header().Set("X-Late", "1");  // after the status: must not appear
      return (void)w.Write("late");
    }
    if (p == "/close") {
      w.Header().Set("Connection", "close");
      return (void)w.Write("bye");
    }
    // 1000 is not a three-digit status, and the reply becomes a 500 with an empty body.
    if (p == "/status") return w.WriteHeader(1000);
  });
  const std::string host = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // With nothing written, a GET gets length 0 but a HEAD gets no length; HEAD /small still gets 5,
  // the bytes its handler wrote. The error's length is also 5, since its body is "nope" and a
  // newline.
  const std::vector<Framing> cases = {
      {"nothing written", "GET /none" + host, false, 200, "0", false, "", false},
      {"small", "GET /small" + host, false, 200, "5", false, "hello", false},
      {"big", "GET /big" + host, false, 200, "-", true, big, false},
      {"declared length", "GET /sized" + host, false, 200, "10", false, "0123456789", false},
      {"HEAD declared", "HEAD /sized" + host, true, 200, "10", false, "", false},
      {"HEAD small", "HEAD /small" + host, true, 200, "5", false, "", false},
      {"HEAD nothing", "HEAD /none" + host, true, 200, "-", false, "", false},
      {"HEAD big", "HEAD /big" + host, true, 200, "-", false, "", false},
      {"204", "GET /204" + host, false, 204, "-", false, "", false},
      {"304", "GET /304" + host, false, 304, "-", false, "", false},
      {"error", "GET /error" + host, false, 404, "5", false, "nope\n", false},
      {"late header", "GET /late" + host, false, 201, "4", false, "late", false},
      {"handler closes", "GET /close" + host, false, 200, "3", false, "bye", true},
      {"client closes", "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, 200,
       "5", false, "hello", true},
      {"HTTP/1.0", "GET /small HTTP/1.0\r\n\r\n", false, 200, "5", false, "hello", true},
      {"HTTP/1.0 keep-alive", "GET /small HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, 200,
       "5", false, "hello", false},
      {"HTTP/1.0 big", "GET /big HTTP/1.0\r\n\r\n", false, 200, "-", false, big, true},
      {"bad status", "GET /status" + host, false, 500, "0", false, "", false},
  };
  for (const Framing& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn = Connect();
    conn.Send(c.request);
    WireReply reply;
    ASSERT_TRUE(conn.ReadReply(reply, c.head)) << conn.error();
    EXPECT_EQ(reply.status, c.status);
    // A missing length reads as "-", which keeps it apart from a length of 0 or an empty value.
    EXPECT_EQ(reply.Has("content-length") ? reply.Get("content-length") : "-", c.content_length);
    EXPECT_EQ(reply.chunked, c.chunked);
    EXPECT_EQ(reply.body.size(), c.body.size());
    // Wrapping the comparison in EXPECT_TRUE keeps a mismatch from printing up to 200 KiB of body;
    // the size check above gives the useful number.
    EXPECT_TRUE(reply.body == c.body);
    EXPECT_TRUE(reply.Has("date"));
    EXPECT_FALSE(reply.Has("x-late"));
    if (c.close) {
      EXPECT_EQ(reply.Get("connection"), "close");
      EXPECT_TRUE(conn.ReadsEof());
    } else {
      // HTTP/1.0 closes by default, so the follow-up request has to ask for keep-alive again in
      // that version.
      conn.Send(c.request.find("HTTP/1.0") != std::string::npos
                    ? "GET /small HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                    : "GET /small" + host);
      WireReply next;
      ASSERT_TRUE(conn.ReadReply(next)) << conn.error();
      // A right second reply shows that the first one ended where its framing said, with no stray
      // bytes after it.
      EXPECT_EQ(next.body, "hello");
    }
  }
  EXPECT_TRUE(refused_body);

  RawConn conn = Connect();
  conn.Send("GET /inject" + host);
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.Get("x-name"), "a  Injected: yes");
  EXPECT_FALSE(reply.Has("injected"));
  EXPECT_FALSE(reply.Has("bad name"));
  EXPECT_EQ(reply.Get("content-type"), "text/plain; charset=utf-8");
  // The handler refers to big and refused_body, so the server stops while these locals still
  // exist.
  StopServer();
}

}  // namespace
}  // namespace quenlow::httpserver::testing
