/*
 * Measures how fast new requests are answered while a server is surrounded by stalled connections.
 * The requested crowd is first fitted to the descriptor limit, then a server is started on
 * loopback with a handler for three kinds of path. The stalled clients connect next, and timing
 * begins once the endless replies are under way or the wait for them has run out. Probes then run
 * strictly one after another, and their times and failures fill the figures that the percentile
 * and summary methods read.
 */
#include "platform/httpserver/crowd.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/httpserver/server.h"
#include "platform/httpserver/test_client.h"

namespace quenlow::httpserver::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The JSON listing of dir: each entry's name and size.
std::string Listing(const std::string& dir) {
  std::string out = "[";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "[]";
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    ::stat((dir + "/" + name).c_str(), &st);
    // A size above 1 means an entry already follows the opening bracket, so the first entry gets
    // no comma before it.
    if (out.size() > 1) out += ',';
    out += fmt::format(R"({{"name":"{}","size":{}}})", name, st.st_size);
  }
  ::closedir(d);
  return out + "]";
}

// Scales size down until the test process's descriptors hold both ends of every connection.
CrowdSize Fit(CrowdSize size) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // The soft limit is raised to the hard one first, so the crowd shrinks only when even that is
  // too low.
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  const double room = static_cast<double>(lim.rlim_cur) - 400;
  const double need = 2.0 * static_cast<double>(size.slow_bodies + size.slow_readers + size.idle);
  if (need > room) {
    // One factor for all three groups keeps their proportions. With a limit of 4400, room is 4000
    // and the default crowd needs 14000, so 1000, 1000 and 5000 become 285, 285 and 1428.
    // Truncation rounds down, which keeps the total within room; no room at all gives an empty
    // crowd.
    double f = room > 0 ? room / need : 0;
    size.slow_bodies = static_cast<size_t>(static_cast<double>(size.slow_bodies) * f);
    size.slow_readers = static_cast<size_t>(static_cast<double>(size.slow_readers) * f);
    size.idle = static_cast<size_t>(static_cast<double>(size.idle) * f);
  }
  return size;
}

// Waits (boundedly) until n requests for the endless reply are being written.
bool WaitFor(const std::atomic<size_t>& count, size_t n) {
  Deadline until = Clock::now() + std::chrono::seconds(60);
  while (count.load() < n) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

double CrowdFigures::Percentile(double p) const {
  if (ms.empty()) return 0;
  // Sorts a copy, since ms keeps the order in which the probes ran.
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  // Rounds to the nearest rank: with 200 values, p 99 gives 197.51 and so index 197, and p 50
  // gives index 100.
  size_t i = static_cast<size_t>(p / 100 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

std::string CrowdFigures::Summary() const {
  return fmt::format(
      "slow bodies {}, slow readers {}, idle {}: {} answered, {} failed; ms p50 {:.2f} p99 {:.2f} "
      "max {:.2f}{}",
      size.slow_bodies, size.slow_readers, size.idle, ms.size(), failed, Percentile(50),
      Percentile(99), Percentile(100), error.empty() ? "" : " (" + error + ")");
}

CrowdFigures RunCrowd(Options options, CrowdSize size, size_t probes) {
  CrowdFigures figures;
  // The fitted size replaces the parameter too, so the loops below open exactly the crowd that the
  // figures report.
  figures.size = size = Fit(size);
  TempDir dir;
  for (int i = 0; i < 100; ++i) {
    std::ofstream(dir.path() + "/file-" + std::to_string(i) + ".txt") << i;
  }
  // Shared between the handler, which counts, and this function, which waits on the count.
  auto writing = std::make_shared<std::atomic<size_t>>(0);
  std::string list_dir = dir.path();
  options.address = "127.0.0.1";
  options.port = 0;
  auto started =
      Server::Start(options, [writing, list_dir](web::ResponseWriter& w, web::Request& r) {
        if (r.url.path == "/list") {
          w.Header().Set("Content-Type", "application/json");
          (void)w.Write(Listing(list_dir));  // the clients measure the replies
        } else if (r.url.path == "/big") {
          // Counted before the first write, because the loop below may block for as long as the
          // client does not read.
          ++*writing;
          std::string chunk(64 * 1024, 'b');
          for (int i = 0; i < 3200 && w.Write(chunk).ok(); ++i) {
          }
        } else {
          (void)w.Write("ok");  // the clients measure the replies
        }
      });
  if (!started.ok()) {
    figures.error = started.error().message();
    return figures;
  }
  std::unique_ptr<Server> server = std::move(*started);
  uint16_t port = server->Port();

  // Holds the connections open until the function returns, so the crowd is still there during
  // every probe.
  std::vector<RawConn> crowd;
  crowd.reserve(size.slow_bodies + size.slow_readers + size.idle);
  for (size_t i = 0; i < size.slow_readers; ++i) {
    crowd.push_back(RawConn::Tcp(port, 4096));
    crowd.back().Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (size_t i = 0; i < size.slow_bodies; ++i) {
    crowd.push_back(RawConn::Tcp(port));
    crowd.back().Send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 250000\r\n\r\nx");
  }
  for (size_t i = 0; i < size.idle; ++i) crowd.push_back(RawConn::Tcp(port));
  size_t open = static_cast<size_t>(
      std::count_if(crowd.begin(), crowd.end(), [](const RawConn& c) { return c.ok(); }));
  if (open != crowd.size())
    figures.error = fmt::format("{} of the crowd did not connect", crowd.size() - open);
  if (!WaitFor(*writing, size.slow_readers)) {
    figures.error = fmt::format("only {} of the slow readers were served", writing->load());
  }

  for (size_t i = 0; i < probes; ++i) {
    const char* path = i % 2 == 0 ? "/health" : "/list";
    // The clock starts before connecting, so time spent waiting to be accepted counts as well.
    Deadline began = Clock::now();
    RawConn c = RawConn::Tcp(port);
    WireReply reply;
    bool ok = c.ok() && c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n") &&
              c.ReadReply(reply) && reply.status == 200;
    if (!ok) {
      ++figures.failed;
      // Keeps the earliest error; later failures only raise the count.
      if (figures.error.empty()) figures.error = c.error();
      continue;
    }
    figures.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  // The slow readers never take their replies: they are cut off at once.
  (void)server->Stop(std::chrono::milliseconds(100));  // the figures are all the caller wants
  return figures;
}

}  // namespace quenlow::httpserver::testing
