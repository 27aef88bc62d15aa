// One exchange against a connection double: what goes out, and when.
#include "platform/httpserver/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/httpserver/errors.h"
#include "platform/httpserver/reply_writer.h"
#include "platform/httpserver/test_client.h"
#include "platform/httpserver/wire.h"

namespace quenlow::httpserver {
namespace {

// A connection held in memory: the body comes from a string and replies pile up in another.
// Deadlines are ignored, so time-outs play no part here.
class FakeConn : public Conn {
 public:
  explicit FakeConn(std::string body = "") : body_(std::move(body)) {}
  Result<size_t> ReadBody(char* buf, size_t n, Deadline) override {
    // At most 1000 bytes go out per call, so a longer body arrives in pieces. At the end this
    // gives 0: "hello" yields 5, then 0.
    size_t take = std::min({n, body_.size() - pos_, size_t{1000}});
    std::copy_n(body_.data() + pos_, take, buf);
    pos_ += take;
    ++reads;
    return take;
  }
  Error Send(const std::vector<std::string_view>& pieces) override {
    for (std::string_view p : pieces) sent += p;
    // One call counts once however many pieces it carries, so sends measures gathering.
    ++sends;
    return {};
  }
  bool Stopping() const override { return stopping; }

  std::string sent;
  int sends = 0;
  int reads = 0;
  bool stopping = false;

 private:
  std::string body_;
  size_t pos_ = 0;
};

// The body length and the expectation stay at their defaults; a test that needs them sets them
// itself.
RequestFrame Frame(std::string method = "GET", bool has_body = false) {
  RequestFrame f;
  f.request.method = method;
  f.request.url.path = f.request.url.raw_path = "/";
  f.head = method == "HEAD";
  f.has_body = has_body;
  return f;
}

testing::WireReply Parse(const std::string& sent) {
  testing::WireReply reply;
  std::string error;
  // A failed parse is recorded without stopping the test, and whatever was parsed is still
  // returned.
  EXPECT_TRUE(testing::ParseReply(sent, reply, error)) << error << "\n" << sent;
  return reply;
}

// The handler declares no length, so a Content-Length of 10000 (1000 writes of 10 bytes) can be
// known only if the header waits until the handler returns.
TEST(ServeTest, GathersSmallWritesIntoOneSend) {
  FakeConn conn;
  bool reusable = Serve(conn, Frame(), [](web::ResponseWriter& w, web::Request&) {
    // the client's reading checks the reply
    for (int i = 0; i < 1000; ++i) (void)w.Write("0123456789");
  });
  EXPECT_TRUE(reusable);
  EXPECT_EQ(conn.sends, 1);
  testing::WireReply reply = Parse(conn.sent);
  EXPECT_EQ(reply.Get("content-length"), "10000");
  EXPECT_EQ(reply.body.size(), 10000u);
}

TEST(ServeTest, HoldsTheHandlerToTheDeclaredLength) {
  FakeConn over;
  Error second;
  Serve(over, Frame(), [&](web::ResponseWriter& w, web::Request&) {
    w.Header().Set("Content-Length", "5");
    EXPECT_TRUE(w.Write("hello").ok());
    // "hello" uses up the five declared bytes, so the sixth must be refused and must not reach the
    // client.
    second = w.Write("!");
  });
  EXPECT_TRUE(Is(second, ErrContentLength));
  EXPECT_EQ(Parse(over.sent).body, "hello");

  // Short of it: the client would wait for the rest, so the connection must end.
  FakeConn under;
  bool reusable = Serve(under, Frame(), [](web::ResponseWriter& w, web::Request&) {
    w.Header().Set("Content-Length", "10");
    (void)w.Write("abc");  // the client's reading checks the reply
  });
  EXPECT_FALSE(reusable);
  // Searched in the raw text, since a reply with 3 of its 10 declared bytes is incomplete.
  EXPECT_NE(under.sent.find("Content-Length: 10\r\n"), std::string::npos);
}

TEST(ServeTest, ContinueGoesOutOnlyBeforeTheReply) {
  // With reply_first, a write one byte larger than the reply buffer forces the header out before
  // the body is read. Otherwise the read comes first, while the client still waits for its
  // go-ahead.
  struct Case {
    bool reply_first;
    bool want_continue;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    FakeConn conn("hello");
    RequestFrame f = Frame("PUT", true);
    f.expect_continue = true;
    f.request.content_length = 5;
    Serve(conn, f, [&](web::ResponseWriter& w, web::Request& r) {
      // the client's reading checks the reply
      if (c.reply_first) (void)w.Write(std::string(ReplyWriter::kReplyBufferSize + 1, 'x'));
      // The body must be readable in both orders, with or without the interim reply.
      Result<std::string> body = io::ReadAll(*r.body);
      EXPECT_TRUE(body.ok());
      (void)w.Write(*body);  // the client's reading checks the reply
    });
    // Comparing rfind from position 0 with 0 is a prefix test: the interim reply has to be the
    // very first thing sent.
    EXPECT_EQ(conn.sent.rfind(kContinueReply, 0) == 0, c.want_continue) << conn.sent;
  }
}

// The handler reads nothing and keeps a shared pointer to the body, which therefore outlives the
// exchange. Its three bytes are well under the discard limit.
TEST(ServeTest, BodyReadsAfterTheExchangeFail) {
  FakeConn conn("abc");
  std::shared_ptr<io::Reader> kept;
  bool reusable = Serve(conn, Frame("POST", true),
                        [&](web::ResponseWriter&, web::Request& r) { kept = r.body; });
  // The unread rest was skipped so the connection can go on.
  EXPECT_TRUE(reusable);
  char buf[4];
  // The reader must report an error here and not reach for the connection, which may by then serve
  // another request.
  Result<size_t> late = kept->Read(buf, sizeof buf);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), ErrBodyClosed));
}

TEST(ServeTest, AStoppingServerAsksTheClientToClose) {
  FakeConn conn;
  // Set before the request starts, so the handler still runs and its reply goes out whole.
  conn.stopping = true;
  // the client's reading checks the reply
  bool reusable =
      Serve(conn, Frame(), [](web::ResponseWriter& w, web::Request&) { (void)w.Write("x"); });
  EXPECT_FALSE(reusable);
  EXPECT_EQ(Parse(conn.sent).Get("connection"), "close");
}

}  // namespace
}  // namespace quenlow::httpserver
