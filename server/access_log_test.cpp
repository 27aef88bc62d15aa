#include "server/access_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testutil/temp_dir.h"

namespace quenlow::server {
namespace {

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
  EXPECT_EQ(FormatAccessLine(e),
            "203.0.113.9 - carol [21/Dec/2025:16:20:00 +0000] \"GET /api/raw/a.txt\" 200 12 3400us");
  e.user.clear();
  e.duration = std::chrono::milliseconds(25);
  EXPECT_NE(FormatAccessLine(e).find(" - - ["), std::string::npos);
  EXPECT_NE(FormatAccessLine(e).find(" 25ms"), std::string::npos);
}

TEST(AccessLogTest, ReopenFollowsARotatedFile) {
  testutil::TempDir dir("access-log-");
  const std::string path = dir.Path("access.log");
  Result<std::unique_ptr<AccessLog>> log = AccessLog::Open(path);
  ASSERT_TRUE(log.ok()) << log.error().message();
  (*log)->Write("one");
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
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  EXPECT_FALSE(AccessLog::Open(dir.Path("no/such/dir/log")).ok());
}

}  // namespace
}  // namespace quenlow::server
