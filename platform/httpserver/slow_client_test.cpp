// Slow, idle and excess clients: none of them holds a worker for long or keeps others out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpserver/crowd.h"
#include "platform/httpserver/server_test_util.h"
#include "platform/httpserver/test_client.h"
#include "platform/web/body.h"

namespace quenlow::httpserver::testing {
namespace {

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// A request on conn; the reply's status, or 0 when none came.
int Ask(RawConn& conn, const std::string& request = kHealth) {
  WireReply reply;
  if (!conn.ok() || !conn.Send(request) || !conn.ReadReply(reply)) return 0;
  return reply.status;
}

// The same on a connection of its own.
int AskNew(RawConn conn) { return Ask(conn); }

// "/health" answers at once; "/read" reads the whole body and answers with the status its
// failure calls for; "/big" writes until the client stops taking the reply; "/hold" waits for
// release_.
class SlowClientTest : public ServerTest {
 protected:
  void Start(Options options) {
    ServerTest::Start(
        [this](web::ResponseWriter& w, web::Request& r) {
          if (r.url.path == "/read") {
            Result<std::string> body = io::ReadAll(*r.body);
            int status = body.ok() ? 200 : Is(body.error(), web::ErrMalformedBody) ? 400 : 500;
            w.WriteHeader(status);
            return;
          }
          if (r.url.path == "/hold") {
            ++holding_;
            release_.Wait();
            return (void)w.Write("held");
          }
          if (r.url.path == "/big") {
            ++writing_;
            std::string chunk(64 * 1024, 'b');
            Error err;
            for (int i = 0; i < 16000 && err.ok(); ++i) err = w.Write(chunk);
            if (!err.ok()) write_failed_.Notify();
            return;
          }
          (void)w.Write("ok");  // the client's reading checks the reply
        },
        options);
  }

  // Waits until n "/big" requests are being written (false after a generous guard).
  bool WaitWriting(int n) {
    for (int i = 0; i < 2000 && writing_.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return writing_.load() >= n;
  }

  // Waits until the server sees n connections idle: a client has its reply a moment before the
  // server's thread is back waiting on the connection (false after a generous guard).
  bool WaitIdle(size_t n) {
    for (int i = 0; i < 2000 && server_->IdleConnections() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->IdleConnections() >= n;
  }

  std::atomic<int> writing_{0};
  Signal write_failed_;
  std::atomic<int> holding_{0};
  Signal release_;
};

// Clients that announce a body and send it a byte at a time never reach a worker, nor does a
// handler that leaves such a body unread wait for it.
TEST_F(SlowClientTest, SlowBodiesHoldNoWorker) {
  Options o;
  o.max_workers = 2;
  Start(o);
  std::vector<RawConn> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(Connect());
    slow.back().Send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 250000\r\n\r\nx");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(AskNew(Connect()), 200) << i;
  StopServer();
}

// Clients that never read their replies park their workers: the pool goes on serving.
TEST_F(SlowClientTest, SlowReadersHoldNoWorker) {
  Options o;
  o.max_workers = 2;
  Start(o);
  std::vector<RawConn> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(RawConn::Tcp(port(), 4096));
    slow.back().Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_TRUE(WaitWriting(6)) << writing_.load() << " of 6 slow readers were served";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(AskNew(Connect()), 200) << i;
  (void)server_->Stop(std::chrono::milliseconds(100));  // the test checks what the clients saw
}

// Over TLS the worker waits for the I/O thread's write, and parks all the same.
TEST_F(SlowClientTest, ASlowTlsReaderHoldsNoWorker) {
  TempDir dir;
  std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                       "-nodes -days 1 -subj /CN=localhost -keyout " +
                       key + " -out " + cert + " 2>/dev/null"),
            0);
  Options o;
  o.max_workers = 1;
  o.tls_cert_file = cert;
  o.tls_key_file = key;
  Start(o);
  // Asks for the endless reply, reads none of it, and stays for a few seconds.
  std::ofstream(dir.path() + "/reader.py") << R"(import socket, ssl, sys, time
raw = socket.socket()
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
raw.connect(("127.0.0.1", int(sys.argv[1])))
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
conn = ctx.wrap_socket(raw)
conn.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
time.sleep(8)
)";
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + dir.path() + "/reader.py " + std::to_string(port()) +
                       " >" + dir.path() + "/reader.log 2>&1 &"),
            0);
  std::string out;
  ASSERT_TRUE(WaitWriting(1)) << (RunCommand("cat " + dir.path() + "/reader.log", &out), out);
  ASSERT_EQ(RunCommand("curl -sS --max-time 5 --cacert " + cert +
                           " --resolve localhost:" + std::to_string(port()) +
                           ":127.0.0.1 https://localhost:" + std::to_string(port()) + "/health",
                       &out),
            0);
  EXPECT_EQ(out, "ok");
  (void)server_->Stop(std::chrono::milliseconds(100));  // the test checks what the clients saw
}

// A client that falls below the least transfer rate is cut off: while it sends the start of
// its body (before any worker), while a handler reads the rest, and while it takes a reply.
TEST_F(SlowClientTest, ClientsBelowTheLeastRateAreCutOff) {
  Options o;
  o.transfer_grace = std::chrono::milliseconds(300);
  o.min_transfer_rate = 1 << 20;
  Start(o);
  RawConn early = Connect();
  early.Send("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n0123456789");
  EXPECT_TRUE(early.ReadsEof());

  RawConn late = Connect();
  late.Send(
      "POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n");
  WireReply reply;
  ASSERT_TRUE(late.ReadReply(reply)) << late.error();
  EXPECT_EQ(reply.status, 100);
  late.Send("0123456789");
  ASSERT_TRUE(late.ReadReply(reply)) << late.error();
  EXPECT_EQ(reply.status, 400) << "the body's failure is the client's fault";
  EXPECT_EQ(reply.Get("connection"), "close");

  RawConn reader = RawConn::Tcp(port(), 4096);
  reader.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(write_failed_.Wait()) << "the reply still waits for its reader";
  StopServer();
}

// A body the handler left unread is skipped only when it comes at once; a slow one ends the
// connection right after the reply instead of holding the worker.
TEST_F(SlowClientTest, AnUnreadSlowBodyEndsTheConnection) {
  Start(Options{});
  RawConn conn = Connect();
  conn.Send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
            std::string(100 * 1024, 'z'));
  WireReply reply;
  ASSERT_TRUE(conn.ReadReply(reply)) << conn.error();
  EXPECT_EQ(reply.body, "ok");
  EXPECT_EQ(reply.Get("connection"), "close");
  StopServer();
}

TEST_F(SlowClientTest, ConnectionsOverTheAddressLimitAreRefused) {
  Options o;
  o.max_connections_per_address = 3;
  Start(o);
  std::vector<RawConn> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Connect());
    ASSERT_EQ(Ask(held.back()), 200) << i;
  }
  RawConn refused = Connect();
  WireReply reply;
  ASSERT_TRUE(refused.ReadReply(reply)) << refused.error();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.Get("connection"), "close");
  EXPECT_TRUE(refused.ReadsEof());
  // One leaves: there is room again (once the server noticed).
  held.pop_back();
  int status = 0;
  for (int i = 0; i < 200 && status != 200; ++i) {
    status = AskNew(Connect());
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200);
  StopServer();
}

// At the total limit a newcomer takes the place of the connection idle longest.
TEST_F(SlowClientTest, TheTotalLimitShedsTheLongestIdleFirst) {
  Options o;
  o.max_connections = 3;
  o.max_connections_per_address = 0;
  // Idle connections wait on the I/O thread alone: a worker's wait for a next request ends with
  // a hand-over during which the connection is not idle for a moment.
  o.worker_wait = std::chrono::microseconds(0);
  Start(o);
  {
    std::vector<RawConn> idle;
    // Each is idle, as the server sees it, before the next comes: their order is certain.
    for (int i = 0; i < 3; ++i) {
      idle.push_back(Connect());
      ASSERT_EQ(Ask(idle.back()), 200) << i;
      ASSERT_TRUE(WaitIdle(i + 1)) << i;
    }
    RawConn newcomer = Connect();
    EXPECT_EQ(Ask(newcomer), 200);
    EXPECT_TRUE(idle[0].ReadsEof()) << "the longest idle goes";
    EXPECT_EQ(Ask(idle[2]), 200) << "the others stay";
  }
  StopServer();
}

TEST_F(SlowClientTest, TheTotalLimitRefusesWhenNoneIsIdle) {
  Options o;
  o.max_connections = 3;
  o.max_connections_per_address = 0;
  Start(o);
  // Three connections whose requests are being served, each before the next comes: none is
  // idle.
  std::vector<RawConn> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(Connect());
    busy.back().Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int j = 0; j < 2000 && holding_.load() <= i; ++j) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(holding_.load(), i + 1);
  }
  RawConn refused = Connect();
  WireReply reply;
  ASSERT_TRUE(refused.ReadReply(reply)) << refused.error();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.Get("connection"), "close");
  release_.Notify();
  for (RawConn& c : busy) {
    ASSERT_TRUE(c.ReadReply(reply)) << c.error();
    EXPECT_EQ(reply.body, "held");
  }
  StopServer();
}

// Fills every descriptor number below the lowest free one above them (so that the next
// descriptors opened are the lowest free ones), and caps the process at one more than that,
// and room more: the test's next socket gets the first of them, and the server's accepts have
// room descriptors before they fail.
class DescriptorSqueeze {
 public:
  explicit DescriptorSqueeze(int room = 0) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers_.push_back(fd);
      if (fd >= 3 && IsTop(fd)) break;
    }
    rlimit squeezed = saved_;
    int first_free = fillers_.back() + 1;
    squeezed.rlim_cur = static_cast<rlim_t>(first_free + 1 + room);
    ::setrlimit(RLIMIT_NOFILE, &squeezed);
    // A descriptor another thread (the server's, starting up) held a moment while the ones
    // above were filled leaves a hole when it closes: filled too, so that the first free one
    // is the one meant.
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (fd >= first_free) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~DescriptorSqueeze() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
  }

 private:
  // Whether no descriptor above fd is open (a few are looked at; they are dense).
  static bool IsTop(int fd) {
    for (int i = fd + 1; i < fd + 64; ++i) {
      if (::fcntl(i, F_GETFD) != -1) return false;
    }
    return true;
  }

  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST_F(SlowClientTest, OutOfDescriptorsTheServerShedsIdleConnectionsOrRefuses) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build also runs UBSan, whose vptr check probes memory through a pipe: with
  // every descriptor taken it reports each virtual call as one on an invalid object.
  GTEST_SKIP() << "needs free descriptors for the sanitizers' own memory probes";
#endif
  Options o;
  o.max_connections_per_address = 0;
  // As above: the idle connections stay idle until they are shed.
  o.worker_wait = std::chrono::microseconds(0);
  Start(o);
  {
    DescriptorSqueeze squeeze;
    RawConn newcomer = Connect();
    ASSERT_TRUE(newcomer.ok());
    WireReply reply;
    ASSERT_TRUE(newcomer.ReadReply(reply)) << newcomer.error();
    EXPECT_EQ(reply.status, 503) << "nothing idle to give way";
  }
  std::vector<RawConn> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(Connect());
    ASSERT_EQ(Ask(idle.back()), 200);
  }
  ASSERT_TRUE(WaitIdle(2));
  {
    DescriptorSqueeze squeeze;
    RawConn newcomer = Connect();
    ASSERT_TRUE(newcomer.ok());
    WireReply reply;
    ASSERT_TRUE(newcomer.Send(kHealth) && newcomer.ReadReply(reply)) << newcomer.error();
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  for (RawConn& c : idle) EXPECT_TRUE(c.ReadsEof());
  StopServer();
}

// The server's accept that takes the last descriptor is followed by one that fails with no
// client waiting: that one sheds nobody, least of all the newcomer just accepted.
TEST_F(SlowClientTest, ANewcomerOnTheLastDescriptorIsServed) {
#if defined(__SANITIZE_ADDRESS__)
  // As below: UBSan's probes need a free descriptor.
  GTEST_SKIP() << "needs free descriptors for the sanitizers' own memory probes";
#endif
  Options o;
  o.max_connections_per_address = 0;
  Start(o);
  {
    DescriptorSqueeze squeeze(1);
    RawConn newcomer = Connect();
    ASSERT_TRUE(newcomer.ok());
    // Time for the accept after it to fail before the request comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Ask(newcomer), 200);
  }
  StopServer();
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// Thousands of slow and idle clients, and a newcomer is still answered at once. The figures
// are printed; the bound here is loose (a shared two-core machine, sanitizers), the strict
// figure is bench/httpserver's.
TEST(SlowClientCrowdTest, ANewcomerIsAnsweredBesideThousandsOfSlowAndIdleClients) {
  CrowdSize size;
  if (Sanitized()) size = {100, 100, 500};
  Options o;
  o.max_connections_per_address = 0;  // the whole crowd is on 127.0.0.1
  CrowdFigures f = RunCrowd(o, size, 100);
  std::cout << f.Summary() << std::endl;
  ::testing::Test::RecordProperty("crowd", f.Summary());
  EXPECT_TRUE(f.error.empty()) << f.error;
  EXPECT_EQ(f.failed, 0u);
  EXPECT_EQ(f.ms.size(), 100u);
  EXPECT_LT(f.Percentile(99), 5000) << f.Summary();
}

}  // namespace
}  // namespace quenlow::httpserver::testing
