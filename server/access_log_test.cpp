/*
 * Checks the access log from its formatting functions up to real descriptors. The first tests
 * compare LoggedTarget, FormatAccessLine and FormatLogTime with exact text, the last one using the
 * C library as reference. The others open logs in a temporary directory, write through AccessLog
 * and read the result back: many threads into a file and a named pipe, then one log across a
 * rename and Reopen.
 */
#include "server/access_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testutil/temp_dir.h"

namespace quenlow::server {
namespace {

// Builds a request from a target as a client would send it. A target that does not parse fails the
// test but still returns a request, with an empty URL.
web::Request request(std::string_view target) {
  web::Request r;
  Result<web::URL> url = web::ParseRequestTarget(target);
  EXPECT_TRUE(url.ok()) << target;
  if (url.ok()) r.url = *url;
  return r;
}

TEST(AccessLogTest, SecretsAndControlCharactersNeverReachTheLine) {
  struct Case {
    const char* target;
    const char* want;
  };
  // The cases cover a secret between other parameters, an encoded key (%61 is "a"), an upper-case
  // key, and a key without "=". Percent escapes such as %0a are printable text already and must
  // pass through unchanged.
  const Case cases[] = {
      {"/api/raw/a.txt", "/api/raw/a.txt"},
      {"/api/raw/a.txt?auth=eyJ.x.y&inline=true", "/api/raw/a.txt?auth=REDACTED&inline=true"},
      {"/api/public/dl/h/f?token=s3cret", "/api/public/dl/h/f?token=REDACTED"},
      {"/x?%61uth=eyJ.x.y&TOKEN=t&a=1", "/x?%61uth=REDACTED&TOKEN=REDACTED&a=1"},
      {"/x?auth", "/x?auth=REDACTED"},
      {"/x?q=a%0d%0aFAKE", "/x?q=a%0d%0aFAKE"},
      {"/a%0aFAKE%20LINE", "/a%0aFAKE%20LINE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(LoggedTarget(request(c.target)), c.want);
  }
  // Bytes that arrive raw are escaped.
  web::Request raw;
  // Set directly, without the parser, so that a real line feed, quote and backslash reach the
  // escaping.
  raw.url.raw_path = "/a\n\"b\\";
  EXPECT_EQ(LoggedTarget(raw), "/a\\x0a\\x22b\\x5c");
}

TEST(AccessLogTest, TheLineSaysWhoDidWhatWithWhatOutcome) {
  AccessEntry e;
  e.client = "203.0.113.9";
  e.user = "carol";
  e.time = std::chrono::system_clock::from_time_t(1766334000);  // 2025-12-21 16:20:00 UTC
  e.method = "GET";
  e.target = "/api/raw/a.txt";
  e.status = 200;
  e.bytes = 12;
  e.duration = std::chrono::microseconds(3400);
  // 3400 microseconds lie below the limit of 10000 and so keep the "us" unit.
  EXPECT_EQ(FormatAccessLine(e),
            "203.0.113.9 - carol [21/Dec/2025:16:20:00 +0000] \"GET /api/raw/a.txt\" 200 12 3400us");
  e.user.clear();
  e.duration = std::chrono::milliseconds(25);
  // The first dash is the fixed second field of the line, the second stands for the empty user.
  EXPECT_NE(FormatAccessLine(e).find(" - - ["), std::string::npos);
  EXPECT_NE(FormatAccessLine(e).find(" 25ms"), std::string::npos);
}

// The time is formatted by hand (the C library's conversions take a process-wide lock); the C
// library's gmtime_r and strftime in the C locale are the reference.
TEST(AccessLogTest, TimesAreWrittenAsTheCLibraryWritesThem) {
  // Up to 2255: the clock counts nanoseconds in 64 bits.
  const int64_t seconds[] = {0,          -1,         951782400 /* 2000-02-29 */,
                             946684799,  1709251199 /* 2024-02-29 23:59:59 */,
                             4107542400 /* 2100-03-01 */, 1766334000, 9000000000};
  for (int64_t s : seconds) {
    // The added fraction tests the rounding: -1 s plus 999999 us is one microsecond before 1970,
    // which both sides must cut toward zero to 00:00:00.
    for (auto extra : {std::chrono::microseconds(0), std::chrono::microseconds(999999)}) {
      const auto when = std::chrono::system_clock::from_time_t(std::time_t(s)) + extra;
      const std::time_t t = std::chrono::system_clock::to_time_t(when);
      std::tm tm{};
      ASSERT_NE(gmtime_r(&t, &tm), nullptr);
      char want[40];
      std::strftime(want, sizeof want, "%d/%b/%Y:%H:%M:%S +0000", &tm);
      EXPECT_EQ(FormatLogTime(when), want) << s << " +" << extra.count() << "us";
    }
  }
}

// Lines written by many threads at once come out whole, into a file (no lock) and into a pipe
// (under the lock), long ones included.
TEST(AccessLogTest, LinesOfManyWritersStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  auto line = [](int t, int i) {
    return std::to_string(t) + ":" + std::to_string(i) + ":" +
           std::string(size_t(1 + (t * 7919 + i * 104729) % 9000), char('a' + t));
  };
  auto writeAll = [&](AccessLog& log) {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, &line, t] {
        for (int i = 0; i < kLines; ++i) log.Write(line(t, i));
      });
    }
    for (std::thread& w : writers) w.join();
  };
  // A torn line either fails to parse or differs from the line rebuilt from its own prefix. The
  // ASSERT macros leave only this lambda, not the test around it.
  auto checkWhole = [&](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    std::string got;
    int count = 0;
    while (std::getline(in, got)) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(got.c_str(), "%d:%d:", &t, &i), 2) << got.substr(0, 40);
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << got.substr(0, 40);
      EXPECT_EQ(got, line(t, i)) << "line " << t << ":" << i << " was split";
      seen[size_t(t)][size_t(i)] = true;
      ++count;
    }
    // 8 threads with 200 lines each make 1600; a lost line or a stray line feed changes the count.
    EXPECT_EQ(count, kThreads * kLines);
  };

  testutil::TempDir dir("access-log-");
  const std::string path = dir.Path("access.log");
  {
    Result<std::unique_ptr<AccessLog>> log = AccessLog::Open(path);
    ASSERT_TRUE(log.ok()) << log.error().message();
    writeAll(**log);
  }
  std::ifstream in(path);
  std::stringstream file;
  file << in.rdbuf();
  checkWhole(file.str());

  const std::string fifo = dir.Path("access.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string piped;
  // The reader runs in its own thread because a pipe holds little data: without someone draining
  // it, the writers would block. It reads until the last writing end is closed.
  std::thread reader([&] {
    std::ifstream pipe(fifo);
    std::stringstream all;
    all << pipe.rdbuf();
    piped = all.str();
  });
  {
    // Opening blocks until the reader has the other end.
    Result<std::unique_ptr<AccessLog>> log = AccessLog::Open(fifo);
    // Not an ASSERT, which would return from the test while the reader is still joinable and so
    // end the process.
    EXPECT_TRUE(log.ok()) << log.error().message();
    if (log.ok()) writeAll(**log);
  }
  // The log was destroyed at the end of the block above. That closed the pipe and gave the reader
  // its end of file; with the log still open, this join would wait forever. Only after it may
  // piped be read.
  reader.join();
  checkWhole(piped);
}

TEST(AccessLogTest, ReopenFollowsARotatedFile) {
  testutil::TempDir dir("access-log-");
  const std::string path = dir.Path("access.log");
  Result<std::unique_ptr<AccessLog>> log = AccessLog::Open(path);
  ASSERT_TRUE(log.ok()) << log.error().message();
  (*log)->Write("one");
  // A rename changes the name only; the open descriptor still refers to the same file, so the next
  // line follows it to the new name.
  std::filesystem::rename(path, path + ".1");
  (*log)->Write("two");  // still into the moved file
  ASSERT_TRUE((*log)->Reopen().ok());
  (*log)->Write("three");
  auto read = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(path + ".1"), "one\ntwo\n");
  EXPECT_EQ(read(path), "three\n");
  // The file made by Reopen must deny everything to other users, as mode 0640 does.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  // Opening creates a missing file but no missing directories.
  EXPECT_FALSE(AccessLog::Open(dir.Path("no/such/dir/log")).ok());
}

}  // namespace
}  // namespace quenlow::server
