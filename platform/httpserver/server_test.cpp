// Normal traffic through real clients: curl and Python's http.client.
#include "platform/httpserver/server.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/httpserver/server_test_util.h"
#include "platform/httpserver/test_client.h"
#include "platform/web/body.h"

namespace quenlow::httpserver::testing {
namespace {

// The tests here start a real server with a small handler lambda, drive it through curl, Python or
// raw sockets, and compare the reply with what the handler should have seen; the last one checks
// only what Server::Start reports. Handlers run on worker threads, so what they observe comes back
// in the reply text or through captured locals guarded by a mutex or atomics. A test whose handler
// captures locals calls StopServer before they are destroyed. Large bodies are mostly compared by
// CRC-32, and passing an earlier result as crc continues the checksum over the next block.
uint32_t Crc(std::string_view data, uint32_t crc = 0) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Scans the reply's [name, value] pairs and returns the first match. HTTP field names ignore case,
// hence strcasecmp. An absent field gives "", the same as a field with an empty value.
std::string Header(const boost::json::value& reply, const std::string& name) {
  for (const auto& pair : reply.at("headers").as_array()) {
    std::string key(pair.as_array()[0].as_string());
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      return std::string(pair.as_array()[1].as_string());
  }
  return "";
}

TEST_F(ServerTest, FillsTheRequestModel) {
  Start([](web::ResponseWriter& w, web::Request& r) {
    std::string text = r.method + "|" + r.url.path + "|" + r.url.raw_path + "|" + r.url.raw_query +
                       "|" + r.host + "|" + std::to_string(r.content_length) + "|";
    // Values must gather both spellings, X-Multi and x-multi, in the order sent, which gives
    // "1,2,".
    for (const std::string& v : r.header.Values("X-Multi")) text += v + ",";
    // The client's port cannot be known beforehand, so remote_addr goes last and the test compares
    // only the prefix before that port.
    text += "|" + std::string(r.header.Has("Host") ? "host-field" : "") + "|" + r.remote_addr;
    (void)w.Write(text);  // the client's reading checks the reply
  });
  std::string out;
  ASSERT_EQ(RunCommand("curl -sS -X PATCH -H 'X-Multi: 1' -H 'x-multi: 2' '" +
                           url("/a%20b/c%2Fd?x=1&y=%zz") + "'",
                       &out),
            0);
  // The path is decoded ("%20" to a space, "%2F" to a slash) while raw_path keeps the escapes, and
  // the invalid "%zz" passes through in raw_query. The empty part between "1,2," and the address
  // shows that Host is found in r.host and not among the header fields.
  std::string want = "PATCH|/a b/c/d|/a%20b/c%2Fd|x=1&y=%zz|127.0.0.1:" + std::to_string(port()) +
                     "|0|1,2,||127.0.0.1:";
  EXPECT_EQ(out.substr(0, want.size()), want) << out;
  EXPECT_EQ(server_->Addr(), "127.0.0.1:" + std::to_string(port()));
}

TEST_F(ServerTest, KeepAliveReusesTheConnection) {
  std::mutex mu;
  std::set<std::string> peers;
  Start([&](web::ResponseWriter& w, web::Request& r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      peers.insert(r.remote_addr);
    }
    (void)w.Write("n=" + r.url.raw_query);  // the client's reading checks the reply
  });
  // The POST in the middle carries 1000 bytes that the handler never reads, so the server must get
  // past them before the third request can be understood on the same connection.
  boost::json::array got =
      Python(R"([{"method":"GET","path":"/?1"},{"method":"POST","path":"/?2","size":1000},)"
             R"({"method":"GET","path":"/?3"}])");
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].at("status").as_int64(), 200);
    EXPECT_EQ(got[i].at("body").as_string(), "n=" + std::to_string(i + 1));
    EXPECT_EQ(got[i].at("local_port"), got[0].at("local_port"));
  }
  // A handler leaves its locked block before it writes, and all three replies have been read, so
  // no handler still needs mu while StopServer runs under this lock.
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(peers.size(), 1u);
  StopServer();
}

// A worker waiting on a quiet keep-alive connection gives way to a request that has no worker:
// with two workers, one waiting (for up to a minute) and one held by a slow request, a third
// client is served at once.
TEST_F(ServerTest, AWaitingWorkerGivesWayToAQueuedRequest) {
  Options options;
  options.max_workers = 2;
  options.worker_wait = std::chrono::seconds(60);
  // The slow handler blocks on this signal; it must outlive the handler, which holds it by
  // reference.
  Signal release;
  Start(
      [&](web::ResponseWriter& w, web::Request& r) {
        if (r.url.path == "/slow") release.Wait();
        (void)w.Write(r.url.path);  // the client's reading checks the reply
      },
      options);
  auto get = [](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  };
  // This connection stays open after its reply, which leaves a worker waiting on it for the next
  // request.
  RawConn quiet = Connect();
  ASSERT_TRUE(quiet.Send(get("/first")));
  WireReply reply;
  ASSERT_TRUE(quiet.ReadReply(reply));
  RawConn slow = Connect();
  ASSERT_TRUE(slow.Send(get("/slow")));

  const auto before = std::chrono::steady_clock::now();
  RawConn other = Connect();
  ASSERT_TRUE(other.Send(get("/third")));
  ASSERT_TRUE(other.ReadReply(reply));
  EXPECT_EQ(reply.body, "/third");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));

  // Must come before the slow reply is read: its handler writes nothing until Wait returns.
  release.Notify();
  ASSERT_TRUE(slow.ReadReply(reply));
  EXPECT_EQ(reply.body, "/slow");
  // The quiet connection is still served when it speaks again.
  ASSERT_TRUE(quiet.Send(get("/first")));
  ASSERT_TRUE(quiet.ReadReply(reply));
  EXPECT_EQ(reply.body, "/first");
  StopServer();
}

// A 50 MiB upload echoed back: the handler sees it in pieces no larger than its buffer while the
// reply streams out chunked, and the memory of the process does not grow by the body's size.
TEST_F(ServerTest, StreamsALargeBodyThroughInPieces) {
  constexpr size_t kSize = 50 << 20;
  constexpr size_t kBuf = 64 << 10;
  TempDir dir;
  std::string in = dir.path() + "/in", out = dir.path() + "/out";
  uint32_t sent_crc = 0;
  {
    std::ofstream f(in, std::ios::binary);
    // The fixed seed gives the same bytes on each run, and random content makes a lost, repeated
    // or swapped piece show up in the checksum.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < kSize / block.size(); ++i) {
      // Steps of 8 divide the 1 MiB block exactly, so the last copy ends at the block's end.
      for (size_t j = 0; j < block.size(); j += 8) {
        uint64_t v = rng();
        std::memcpy(&block[j], &v, 8);
      }
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      sent_crc = Crc(block, sent_crc);
    }
  }
  // Written by the handler on a worker and read by the test's thread, hence atomics.
  std::atomic<size_t> reads{0}, largest{0}, total{0};
  std::atomic<int64_t> growth{0};
  std::atomic<bool> expected{false};
  Start([&](web::ResponseWriter& w, web::Request& r) {
    expected = r.header.Get("Expect") == "100-continue";
    uint64_t before = ResidentBytes();
    std::vector<char> buf(kBuf);
    for (;;) {
      Result<size_t> n = r.body->Read(buf.data(), buf.size());
      // A read error and the end of the body both leave the loop; an early error then shows up as
      // a wrong total.
      if (!n.ok() || *n == 0) break;
      ++reads;
      largest = std::max<size_t>(largest, *n);
      total += *n;
      if (!w.Write(std::string_view(buf.data(), *n)).ok()) break;
    }
    // Resident memory can also shrink, so the difference is taken in signed numbers; unsigned
    // subtraction would wrap to a huge growth.
    growth = static_cast<int64_t>(ResidentBytes()) - static_cast<int64_t>(before);
  });
  std::string headers;
  // "-D -" sends the reply's header to standard output and -o sends the body to a file, so headers
  // holds no body bytes. With --fail an error status makes curl exit non-zero.
  ASSERT_EQ(RunCommand("curl -sS --fail -H 'Expect: 100-continue' -D - -T " + in + " -o " + out +
                           " " + url("/echo"),
                       &headers),
            0);
  EXPECT_TRUE(expected);
  EXPECT_EQ(total, kSize);
  EXPECT_LE(largest, kBuf);
  // 52428800 bytes through a buffer of 65536 need at least 800 reads.
  EXPECT_GE(reads, kSize / kBuf);
  // The limit is half the body's size, so holding all 50 MiB in memory would exceed it while
  // ordinary buffers fit.
  EXPECT_LT(growth, 25 << 20) << "the body seems to be held in memory";
  EXPECT_NE(headers.find("Transfer-Encoding: chunked"), std::string::npos) << headers;
  std::ifstream f(out, std::ios::binary);
  // Room for one byte more than expected: a file that is too long then reads as kSize + 1 instead
  // of being cut to the right size.
  std::string echoed(kSize + 1, '\0');
  f.read(echoed.data(), static_cast<std::streamsize>(echoed.size()));
  echoed.resize(static_cast<size_t>(f.gcount()));
  EXPECT_EQ(echoed.size(), kSize);
  EXPECT_EQ(Crc(echoed), sent_crc);
  StopServer();
}

TEST_F(ServerTest, ChunksRepliesOfUnknownLength) {
  std::string reply;
  // Counting numbers ("0,1,2,...") make the text differ along its length, so a misplaced piece
  // changes the checksum.
  for (int i = 0; reply.size() < 300 * 1024; ++i) reply += std::to_string(i) + ",";
  Start([&](web::ResponseWriter& w, web::Request&) {
    // Longer than the reply buffer, with no length: it must go out chunked.
    // the client's reading checks the reply
    (void)w.Write(std::string_view(reply).substr(0, 1000));
    (void)w.Write(std::string_view(reply).substr(1000));
  });
  boost::json::array got = Python(R"([{"method":"GET","path":"/"},{"method":"GET","path":"/"}])");
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    ASSERT_EQ(r.at("status").as_int64(), 200);
    EXPECT_EQ(Header(r, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.at("length").as_int64(), static_cast<int64_t>(reply.size()));
    EXPECT_EQ(r.at("crc").as_int64(), Crc(reply));
  }
  std::string out;
  ASSERT_EQ(RunCommand("curl -sS " + url("/"), &out), 0);
  EXPECT_EQ(out, reply);
  StopServer();
}

// The handler reports the checksum and size of what it read, and the client reports the checksum
// of what it sent. 3000000 is no multiple of 77777 (38 times it is 2955526), so a body cut at that
// size ends in a shorter piece.
TEST_F(ServerTest, ChunkedUploadArrivesWhole) {
  Start([](web::ResponseWriter& w, web::Request& r) {
    Result<std::string> body = io::ReadAll(*r.body);
    if (!body.ok()) return (void)web::WriteError(w, body.error().message(), 400);
    // the client's reading checks the reply
    (void)w.Write(std::to_string(Crc(*body)) + " " + std::to_string(body->size()));
  });
  boost::json::array got = Python(R"([{"method":"PUT","path":"/","size":3000000,"chunk":77777}])");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("body").as_string(),
            std::to_string(got[0].at("sent_crc").as_int64()) + " 3000000");
}

TEST_F(ServerTest, HeadSendsNoBodyAndKeepsTheConnection) {
  Start([](web::ResponseWriter& w, web::Request& r) {
    if (r.url.path == "/sized") w.Header().Set("Content-Length", "11");
    (void)w.Write("hello world");  // the client's reading checks the reply
  });
  boost::json::array got =
      Python(R"([{"method":"HEAD","path":"/sized"},{"method":"HEAD","path":"/unsized"},)"
             R"({"method":"GET","path":"/sized"}])");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(Header(got[0], "Content-Length"), "11");
  EXPECT_EQ(got[0].at("length").as_int64(), 0);
  // The handler set no length here; the server is expected to work out 11 itself from the short
  // reply, even though HEAD sends no body.
  EXPECT_EQ(Header(got[1], "Content-Length"), "11");
  EXPECT_EQ(got[1].at("length").as_int64(), 0);
  EXPECT_EQ(got[2].at("body").as_string(), "hello world");
  // Body bytes sent after a HEAD reply would be taken for the start of the next one; a correct GET
  // from the same local port rules that out.
  EXPECT_EQ(got[2].at("local_port"), got[0].at("local_port"));
}

// Two handlers that can only finish together: they must run at the same time.
TEST_F(ServerTest, RunsHandlersInParallel) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Start([&](web::ResponseWriter& w, web::Request&) {
    std::unique_lock<std::mutex> lock(mu);
    ++arrived;
    cv.notify_all();
    // Waiting releases mu, which lets the second handler in to raise the count. The count never
    // falls, so the second does not wait at all. If handlers ran one after another, the first
    // would give up after 20 seconds and answer "alone".
    bool both = cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    (void)w.Write(both ? "together" : "alone");  // the client's reading checks the reply
  });
  std::string cmd = "curl -sS " + url("/");
  // popen returns without waiting for the command, so both clients are under way before either
  // output is read.
  FILE* a = popen(cmd.c_str(), "r");
  FILE* b = popen(cmd.c_str(), "r");
  ASSERT_TRUE(a && b);
  for (FILE* p : {a, b}) {
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(std::string(buf, n), "together");
    pclose(p);
  }
  StopServer();
}

TEST_F(ServerTest, HandlerExceptionGives500AndServingGoesOn) {
  Start([](web::ResponseWriter& w, web::Request& r) {
    // Thrown before anything is written, so the status line is still open to become 500.
    if (r.url.path == "/throw") throw std::runtime_error("boom");
    (void)w.Write("fine");  // the client's reading checks the reply
  });
  std::string out;
  ASSERT_EQ(RunCommand("curl -sS -o /dev/null -w '%{http_code}' " + url("/throw"), &out), 0);
  EXPECT_EQ(out, "500");
  ASSERT_EQ(RunCommand("curl -sS " + url("/ok"), &out), 0);
  EXPECT_EQ(out, "fine");
}

TEST_F(ServerTest, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                       "-nodes -days 1 -subj /CN=localhost -keyout " +
                       key + " -out " + cert + " 2>/dev/null"),
            0);
  Options o;
  o.tls_cert_file = cert;
  o.tls_key_file = key;
  Start(
      [](web::ResponseWriter& w, web::Request& r) {
        // A request without a body has a null r.body, as the GETs for /a and /b do; the upload to
        // /up takes the path below.
        if (!r.body) return (void)w.Write("secure " + r.url.path);
        // The TLS engine stands between the socket and the body: no splicing.
        web::SpliceableBody* splice = web::AsSpliceable(r);
        // Only ErrSpliceNotOffered counts as the right refusal; an error caused by the descriptor
        // -1 would be reported as "splice offered". The full read that follows shows that the
        // attempt consumed nothing.
        Result<size_t> spliced = splice->Splice(-1, 1);
        if (spliced.ok() || !Is(spliced.error(), web::ErrSpliceNotOffered)) {
          return (void)w.Write("splice offered");
        }
        Result<std::string> body = io::ReadAll(*r.body);
        // the client's reading checks the reply
        (void)w.Write(body.ok() ? std::to_string(Crc(*body)) + " " + std::to_string(body->size())
                          : body.error().message());
      },
      o);
  std::string out;
  std::string https = "https://127.0.0.1:" + std::to_string(port());
  ASSERT_EQ(
      RunCommand("curl -sS --cacert " + cert + " --resolve localhost:" + std::to_string(port()) +
                     ":127.0.0.1 https://localhost:" + std::to_string(port()) +
                     "/a https://localhost:" + std::to_string(port()) + "/b",
                 &out),
      0);
  EXPECT_EQ(out, "secure /asecure /b");
  // A body through the TLS engine, with the interim reply on the way.
  TempDir data;
  std::string payload(3 << 20, '\0');
  // i * 131 alone would repeat every 256 bytes; adding i / 7 breaks that pattern, so shifted
  // blocks are noticed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + i / 7);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl opens it.
  std::ofstream(data.path() + "/body", std::ios::binary) << payload;
  ASSERT_EQ(RunCommand("curl -sS -H 'Expect: 100-continue' --cacert " + cert +
                           " --resolve localhost:" + std::to_string(port()) +
                           ":127.0.0.1 --data-binary @" + data.path() +
                           "/body https://localhost:" + std::to_string(port()) + "/up",
                       &out),
            0);
  EXPECT_EQ(out, std::to_string(Crc(payload)) + " " + std::to_string(payload.size()));
  // Plain HTTP on the TLS port is not understood and ends the connection.
  EXPECT_NE(RunCommand("curl -sS --max-time 20 " + url("/") + " 2>/dev/null"), 0);

  Options missing;
  missing.port = 0;
  missing.tls_cert_file = dir.path() + "/absent.pem";
  missing.tls_key_file = key;
  // Calls Server::Start directly because the fixture's Start asserts success. The key file exists,
  // so the message must name the certificate.
  auto s = Server::Start(missing, [](web::ResponseWriter&, web::Request&) {});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("absent.pem"), std::string::npos) << s.error().message();
}

TEST_F(ServerTest, ListensOnAUnixSocket) {
  TempDir dir;
  Options o;
  o.socket_path = dir.path() + "/quenlow.sock";
  // the client's reading checks the reply
  Start([](web::ResponseWriter& w, web::Request& r) { (void)w.Write("unix " + r.remote_addr); }, o);
  EXPECT_EQ(server_->Addr(), o.socket_path);
  std::string out;
  ASSERT_EQ(RunCommand("curl -sS --unix-socket " + o.socket_path + " http://x/", &out), 0);
  // A client on a Unix socket has no address of its own here and appears as "@".
  EXPECT_EQ(out, "unix @");
  EXPECT_TRUE(server_->Stop().ok());
  // Checked while the TempDir still exists, so it is Stop that must have removed the file.
  EXPECT_NE(access(o.socket_path.c_str(), F_OK), 0) << "the socket file stays behind";
}

TEST(ServerStartTest, ReportsWhatCannotBeBound) {
  auto handler = [](web::ResponseWriter&, web::Request&) {};
  Options o;
  o.port = 0;
  auto first = Server::Start(o, handler);
  ASSERT_TRUE(first.ok());
  // The first server stays alive to the end of the test and so keeps this port occupied.
  o.port = (*first)->Port();
  auto second = Server::Start(o, handler);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("address already in use"), std::string::npos)
      << second.error().message();
  EXPECT_FALSE(Server::Start(Options{}, nullptr).ok());
  Options bad;
  bad.address = "no such host.invalid";
  EXPECT_FALSE(Server::Start(bad, handler).ok());
}

}  // namespace
}  // namespace quenlow::httpserver::testing
