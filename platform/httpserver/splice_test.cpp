// Request bodies moved into a pipe (web::SpliceableBody) instead of read: the bytes, their order
// with reads, where the body ends, and the connections that do not offer it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/httpserver/server_test_util.h"
#include "platform/httpserver/test_client.h"
#include "platform/web/body.h"

namespace quenlow::httpserver::testing {
namespace {

constexpr size_t kPipeRoom = 64 * 1024;

// A pipe, closed when this goes.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int in() const { return fds_[1]; }
  // Reads exactly n bytes out of the pipe, appending them to out.
  bool Drain(size_t n, std::string& out) {
    while (n > 0) {
      char buf[16 * 1024];
      ssize_t got = ::read(fds_[0], buf, std::min(n, sizeof buf));
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fds_[2];
};

// Takes the body into body, by splices into a pipe where offered, and says how: "spliced",
// "read" (not offered) or "no splice" (not a SpliceableBody), with "|" and the error after a
// failure. The query varies it: "read=N" reads the first N bytes with Read, "turns=1" reads and
// splices in turn, "keep=N" stops after N bytes (the server then skips the rest).
std::string TakeBody(web::Request& r, std::string& body) {
  web::Values q = r.Query();
  const size_t read_first = q.Has("read") ? std::stoul(q.Get("read")) : 0;
  const size_t keep = q.Has("keep") ? std::stoul(q.Get("keep")) : SIZE_MAX;
  const bool turns = q.Has("turns");
  web::SpliceableBody* splice = web::AsSpliceable(r);
  if (splice == nullptr) return "no splice";
  Pipe pipe;
  std::string how = "spliced";
  bool offered = true;
  for (size_t turn = 0; body.size() < keep; ++turn) {
    size_t want = std::min(kPipeRoom, keep - body.size());
    Result<size_t> n = size_t{0};
    if (!offered || body.size() < read_first || (turns && turn % 2 == 1)) {
      if (body.size() < read_first) want = std::min(want, read_first - body.size());
      std::string buf(want, '\0');
      n = r.body->Read(buf.data(), buf.size());
      if (n.ok()) body.append(buf.data(), *n);
    } else {
      n = splice->Splice(pipe.in(), want);
      if (!n.ok() && Is(n.error(), web::ErrSpliceNotOffered)) {
        how = "read";
        offered = false;
        continue;
      }
      if (n.ok() && !pipe.Drain(*n, body)) return how + "|cannot drain the pipe";
    }
    if (!n.ok()) {
      return how + "|" + n.error().message() +
             (Is(n.error(), web::ErrMalformedBody) ? " (malformed)" : "");
    }
    if (*n == 0) break;
  }
  return how;
}

class SpliceTest : public ServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Options o;
    if (!GetParam()) o.worker_wait = std::chrono::microseconds(0);
    Start(
        [](web::ResponseWriter& w, web::Request& r) {
          if (!r.body) return (void)w.Write("no body " + r.url.path);
          std::string body;
          std::string how = TakeBody(r, body);
          // the client's reading checks the reply
          (void)w.Write(how + " " + std::to_string(body.size()) + " " + body.substr(0, 16) + " " +
                        (body.size() > 16 ? body.substr(body.size() - 16) : ""));
        },
        o);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, SpliceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WorkerKeeps" : "IoThreadsRead";
                         });

// A body whose every byte says where it is: a lost, doubled or reordered piece shows at its ends
// and in the total.
std::string Numbered(size_t size) {
  std::string s;
  s.reserve(size + 16);
  for (size_t i = 0; s.size() < size; ++i) s += std::to_string(i) + ",";
  s.resize(size);
  return s;
}

std::string Expected(const std::string& how, const std::string& body) {
  return how + " " + std::to_string(body.size()) + " " + body.substr(0, 16) + " " +
         (body.size() > 16 ? body.substr(body.size() - 16) : "");
}

std::string Post(const std::string& target, const std::string& body, bool expect = false) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + (expect ? "Expect: 100-continue\r\n" : "") +
         "\r\n";
}

struct Case {
  const char* name;
  size_t size;
  std::string target;
  // The body waits for "100 Continue" (so none of it is read ahead).
  bool expect;
  std::string how;
  // How much of the body the handler takes (the rest is skipped by the server).
  size_t taken;
};

// Each body is followed at once by a next request on the same connection: the splice must stop
// where the body does, and the connection must carry on.
TEST_P(SpliceTest, SplicesTheBodyAndTheConnectionCarriesOn) {
  const std::vector<Case> cases = {
      {"small, whole with the header", 10, "/s", false, "spliced", 10},
      {"read ahead and from the socket", 3 << 20, "/s", false, "spliced", 3 << 20},
      {"after 100 Continue", 3 << 20, "/s", true, "spliced", 3 << 20},
      {"a read first", 1 << 20, "/s?read=1000", false, "spliced", 1 << 20},
      {"reads and splices in turn", 1 << 20, "/s?read=1&turns=1", false, "spliced", 1 << 20},
      {"reads and splices in turn, from the socket", 1 << 20, "/s?read=1&turns=1", true,
       "spliced", 1 << 20},
      {"the rest skipped", 200 * 1024, "/s?keep=70000", false, "spliced", 70000},
      {"the rest skipped, from the socket", 200 * 1024, "/s?keep=1000", true, "spliced", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Numbered(c.size);
    RawConn conn = Connect();
    ASSERT_TRUE(conn.ok());
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    WireReply reply;
    if (c.expect) {
      conn.Send(Post(c.target, body, true));
      ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
      EXPECT_EQ(reply.status, 100);
      ASSERT_TRUE(conn.Send(body + next));
    } else {
      ASSERT_TRUE(conn.Send(Post(c.target, body) + body + next));
    }
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, Expected(c.how, body.substr(0, c.taken)));
    EXPECT_FALSE(reply.Has("connection")) << reply.Get("connection");
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.body, "no body /next");
  }
}

// On a connection kept by its worker, a small body after the first request comes whole with its
// header: it is spliced from the buffer, up to its end.
TEST_P(SpliceTest, SmallBodiesOneAfterAnother) {
  RawConn conn = Connect();
  for (size_t size : {1, 100, 5000, 100, 1}) {
    const std::string body = Numbered(size);
    ASSERT_TRUE(conn.Send(Post("/s", body) + body));
    WireReply reply;
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.body, Expected("spliced", body));
  }
}

// Bodies of no bytes and at the edges of what the server reads ahead and of the pipe, sent back
// to back in one go and answered in order on the one connection.
TEST_P(SpliceTest, BodiesAtTheEdgesComeWholeOneAfterAnother) {
  const std::vector<size_t> sizes = {0,         kPipeRoom - 1,     kPipeRoom,     kPipeRoom + 1, 0,
                                     2 * kPipeRoom, 2 * kPipeRoom + 1, 1,           0};
  std::string wire;
  std::vector<std::string> bodies;
  for (size_t size : sizes) {
    bodies.push_back(Numbered(size));
    wire += Post("/s", bodies.back()) + bodies.back();
  }
  wire += "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  RawConn conn = Connect();
  ASSERT_TRUE(conn.Send(wire));
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    WireReply reply;
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_EQ(reply.status, 200);
    if (body.empty() && reply.body == "no body /s") continue;  // an empty body may be none
    EXPECT_EQ(reply.body, Expected("spliced", body));
  }
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "no body /next");
}

TEST_P(SpliceTest, AChunkedBodyIsNotSplicedButRead) {
  RawConn conn = Connect();
  conn.Send(
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, Expected("read", "hello world"));
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "no body /next");
}

TEST_P(SpliceTest, ABodyCutShortIsMalformed) {
  for (bool expect : {false, true}) {
    SCOPED_TRACE(expect ? "after 100 Continue" : "read ahead");
    RawConn conn = Connect();
    std::string part(100 * 1024, 'p');
    conn.Send(Post("/cut", std::string(1 << 20, 'x'), expect));
    WireReply reply;
    if (expect) {
      ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
      EXPECT_EQ(reply.status, 100);
    }
    conn.Send(part);
    conn.ShutdownWrite();
    ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
    EXPECT_NE(reply.body.find("(malformed)"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.substr(0, 8), "spliced|") << reply.body;
  }
}

}  // namespace
}  // namespace quenlow::httpserver::testing
