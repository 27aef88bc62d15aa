// The path handling of the public share and raw download handlers: whatever a visitor sends, the
// paths they produce stay clean and never climb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/files/file.h"
#include "backend/http/public.h"
#include "backend/http/raw.h"
#include "backend/robustness/exercise.h"
#include "platform/web/escape.h"
#include "platform/web/request.h"

namespace quenlow::robustness {
namespace {

// Exercise feeds the seeds as given, then the hostile inputs, then mutations of the seeds. For
// each one ifPathWithName must yield a hash free of slashes and a rest that starts with one.
TEST(HttpPaths, PublicShare) {
  Exercise("http public paths", 501,
           {"abc/docs/a.txt", "abc", "/x", "abc/../../etc/passwd", "h//..//.//b/",
            "abc/\xe2\x82\xac/%2e%2e"},
           [](const std::string& in) {
             web::Request r;
             r.url.path = in;
             auto [hash, rest] = http::ifPathWithName(r);
             EXPECT_EQ(rest.front(), '/') << in;
             // Only a whole element counts: a..b passes, while a/../b fails.
             EXPECT_FALSE(HasDotDotElement(rest)) << in;
             EXPECT_EQ(hash.find('/'), std::string::npos) << in;
             size_t cut = in.size() / 3;
             // The input is tried split into share and path, as the path inside a fixed share, and
             // as the share itself. For abc the cut is 1, giving share a and sub bc.
             for (auto [share, sub] : {std::pair(std::string_view(in).substr(0, cut),
                                                 std::string_view(in).substr(cut)),
                                       std::pair(std::string_view("/docs"), std::string_view(in)),
                                       std::pair(std::string_view(in), std::string_view("/"))}) {
               std::string p = http::resolveSharePath(share, sub);
               EXPECT_FALSE(HasDotDotElement(p)) << share << " | " << sub;
             }
           });
}

TEST(HttpPaths, RawQueryFiles) {
  files::FileInfo dir;
  dir.Path = "/home/ann";
  Exercise("http raw files", 502,
           {"files=a.txt,b%2Cc,..%2F..%2Fetc&algo=tarxz&inline=true", "files=%25zz,+,%2B",
            "files=&algo=", "algo=zip&files=%2F..%2F..%2F"},
           [&](const std::string& in) {
             // As a raw query the input can set several parameters; escaped, it arrives as the
             // value of files alone, so its separators and percent signs reach the parser as data.
             for (const std::string& query : {in, "files=" + web::QueryEscape(in)}) {
               web::Request r;
               r.url.raw_query = query;
               Result<std::vector<std::string>> paths = http::parseQueryFiles(r, dir);
               // A refusal is a valid outcome as long as it carries a message; accepted paths must
               // begin with the directory's path and hold no climbing element.
               if (paths.ok()) {
                 for (const std::string& p : *paths) {
                   EXPECT_EQ(p.rfind("/home/ann", 0), 0u) << p;
                   EXPECT_FALSE(HasDotDotElement(p)) << p;
                 }
               } else {
                 EXPECT_FALSE(paths.error().message().empty());
               }
               (void)http::parseQueryAlgorithm(r);
             }
             std::string c = http::slashClean(in);
             EXPECT_EQ(c.front(), '/');
             EXPECT_FALSE(HasDotDotElement(c)) << in;
           });
}

}  // namespace
}  // namespace quenlow::robustness
