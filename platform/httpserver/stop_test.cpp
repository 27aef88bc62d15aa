// Stopping the server, and what idle connections cost.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpserver/server_test_util.h"
#include "platform/httpserver/test_client.h"

namespace quenlow::httpserver::testing {
namespace {

TEST_F(ServerTest, StopLetsRunningRequestsFinishAndClosesIdleOnes) {
  Signal entered, release;
  Start([&](web::ResponseWriter& w, web::Request& r) {
    if (r.url.path == "/slow") {
      entered.Notify();
      release.Wait();
    }
    (void)w.Write("done " + r.url.path);  // the client's reading checks the reply
  });
  RawConn idle = Connect();
  idle.Send("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(idle.ReadReply(reply)) << idle.error();

  RawConn busy = Connect();
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.Wait());

  Error stopped = Error::New("not yet");
  std::thread stopper([&] { stopped = server_->Stop(); });
  // The idle connection is closed while the slow request still runs.
  EXPECT_TRUE(idle.ReadsEof());
  release.Notify();
  ASSERT_TRUE(busy.ReadReply(reply)) << busy.error();
  EXPECT_EQ(reply.body, "done /slow");
  EXPECT_EQ(reply.Get("connection"), "close");
  EXPECT_TRUE(busy.ReadsEof());
  stopper.join();
  EXPECT_TRUE(stopped.ok()) << stopped.message();
  EXPECT_FALSE(Connect().ok()) << "still accepting after Stop";
  EXPECT_TRUE(server_->Stop().ok());
}

// A worker waiting on a kept-alive connection for its next request is no running request: the
// stop ends its wait instead of counting it as one to cut off at the deadline.
TEST_F(ServerTest, StopEndsAWorkersWaitForTheNextRequest) {
  Options options;
  options.worker_wait = std::chrono::seconds(60);
  // the client's reading checks the reply
  Start([](web::ResponseWriter& w, web::Request&) { (void)w.Write("ok"); }, options);
  RawConn conn = Connect();
  conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  Error stopped = server_->Stop();
  EXPECT_TRUE(stopped.ok()) << stopped.message();
  EXPECT_TRUE(conn.ReadsEof());
}

TEST_F(ServerTest, StopCutsOffRequestsAtTheDeadline) {
  Signal entered;
  std::atomic<bool> read_failed{false};
  Start([&](web::ResponseWriter&, web::Request& r) {
    entered.Notify();
    char buf[16];
    // The client never sends the body it announced (it waits for "100 Continue", so the
    // request reaches the handler before any of the body).
    read_failed = !r.body->Read(buf, sizeof buf).ok();
  });
  RawConn conn = Connect();
  conn.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  ASSERT_TRUE(entered.Wait());
  Error err = server_->Stop(std::chrono::milliseconds(100));
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.message().find("1 request(s) cut off"), std::string::npos) << err.message();
  EXPECT_TRUE(read_failed);
  WireReply interim;
  ASSERT_TRUE(conn.ReadReply(interim)) << conn.error();
  EXPECT_EQ(interim.status, 100);
  EXPECT_TRUE(conn.ReadsEof());
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST_F(ServerTest, ThousandIdleKeepAliveConnectionsStaySmall) {
  constexpr int kConns = 1000;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2 * kConns + 100) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2 * kConns + 100);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2 * kConns + 100) GTEST_SKIP() << "not enough file descriptors";
  Options options;
  options.max_connections_per_address = 0;  // every client is on 127.0.0.1
  // the client's reading checks the reply
  Start([](web::ResponseWriter& w, web::Request&) { (void)w.Write("hi"); }, options);
  {
    RawConn warm = Connect();
    warm.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    WireReply reply;
    ASSERT_TRUE(warm.ReadReply(reply));
  }
  uint64_t before = ResidentBytes();
  std::vector<RawConn> conns;
  conns.reserve(kConns);
  for (int i = 0; i < kConns; ++i) {
    conns.push_back(Connect());
    ASSERT_TRUE(conns.back().ok()) << i;
    conns.back().Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (RawConn& c : conns) {
    WireReply reply;
    ASSERT_TRUE(c.ReadReply(reply)) << c.error();
    ASSERT_EQ(reply.body, "hi");
  }
  int64_t growth = static_cast<int64_t>(ResidentBytes()) - static_cast<int64_t>(before);
  RecordProperty("idle_connection_bytes", std::to_string(growth / kConns));
  if (!Sanitized()) {
    EXPECT_LT(growth, 20 << 20) << growth / kConns << " bytes per connection";
  }
  // All idle: Stop closes them at once.
  EXPECT_TRUE(server_->Stop().ok());
  for (RawConn& c : conns) EXPECT_TRUE(c.ReadsEof());
}

}  // namespace
}  // namespace quenlow::httpserver::testing
