/*
 * Drives ServeContent in memory and checks the status, headers and body it produces. Most tests
 * build a request with NewRequest, pass content held in a string and read the result back from a
 * Recorder; Serve bundles these steps. Other Content and ResponseWriter classes are used where a
 * test has to count reads, hand out short reads, end early or fail. A multipart reply is parsed by
 * Python's email package, so its format is judged by an independent parser, and that test needs
 * python3 on the path.
 */
#include "platform/web/serve_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "fmt/format.h"
#include "platform/web/recorder.h"
#include "platform/web/status_text.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::web {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A quarter second past a whole second, a fraction that HTTP dates cannot express. kModText is the
// same time cut to the second; the other two lie one second to either side.
const Time kMod = Time(std::chrono::seconds(1000000000)) + std::chrono::milliseconds(250);
const char kModText[] = "Sun, 09 Sep 2001 01:46:40 GMT";
const char kLater[] = "Sun, 09 Sep 2001 01:46:41 GMT";
const char kEarlier[] = "Sun, 09 Sep 2001 01:46:39 GMT";

// Byte i is '0' + i % 30, put together from units and tens: i = 25 gives 5 + 20, the letter I.
// Neighbouring tens differ, so a range that is off by one or by ten shows.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10 + (i / 10 % 3) * 10);
  return s;
}

// The empty result for other extensions is what sends ServeContent on to sniffing.
std::string FakeTypes(std::string_view ext) {
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".gz") return "application/gzip";
  return "";
}

struct Reply {
  int status;
  Header header;
  std::string body;
  Error err;
};

Reply Serve(const std::string& method, const std::vector<std::pair<std::string, std::string>>& in,
            const std::string& name, Time modtime, const std::string& data,
            const TypeByExtensionFunc& types = FakeTypes) {
  Request r = *NewRequest(method, "/f");
  for (const auto& [k, v] : in) r.header.Add(k, v);
  Recorder w;
  StringContent content(data);
  Error err = ServeContent(w, r, name, modtime, content, types);
  return Reply{w.status(), w.header(), w.body(), err};
}

TEST(ServeContentTest, Table) {
  const std::string data = Digits(100);
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::map<std::string, std::string> want_headers;
    std::vector<std::string> absent;
  };
  const std::string kAll = data;
  // The name f.txt has a known extension, so no case sniffs. "more than the whole" asks for 100 +
  // 100 bytes out of 100, which makes ServeContent drop the ranges and send everything. Malformed
  // and unsatisfiable ranges both end as 416 through WriteError, hence the line feed after the
  // message.
  const Case cases[] = {
      {"whole",
       "GET",
       {},
       200,
       kAll,
       {{"Content-Length", "100"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kModText},
        {"Content-Type", "text/plain; charset=utf-8"}},
       {"Content-Range"}},
      {"head", "HEAD", {}, 200, "", {{"Content-Length", "100"}, {"Accept-Ranges", "bytes"}}, {}},
      {"first ten",
       "GET",
       {{"Range", "bytes=0-9"}},
       206,
       data.substr(0, 10),
       {{"Content-Range", "bytes 0-9/100"}, {"Content-Length", "10"}},
       {}},
      {"head of a range",
       "HEAD",
       {{"Range", "bytes=0-9"}},
       206,
       "",
       {{"Content-Range", "bytes 0-9/100"}, {"Content-Length", "10"}},
       {}},
      {"suffix",
       "GET",
       {{"Range", "bytes=-5"}},
       206,
       data.substr(95),
       {{"Content-Range", "bytes 95-99/100"}, {"Content-Length", "5"}},
       {}},
      {"open end",
       "GET",
       {{"Range", "bytes=98-"}},
       206,
       data.substr(98),
       {{"Content-Range", "bytes 98-99/100"}},
       {}},
      {"unsatisfiable",
       "GET",
       {{"Range", "bytes=200-"}},
       416,
       "invalid range: failed to overlap\n",
       {{"Content-Range", "bytes */100"}, {"Content-Type", "text/plain; charset=utf-8"}},
       {"Content-Length"}},
      {"malformed range",
       "GET",
       {{"Range", "bytes=9-1"}},
       416,
       "invalid range\n",
       {{"Content-Range", "bytes */100"}},
       {}},
      {"other unit",
       "GET",
       {{"Range", "items=0-1"}},
       200,
       kAll,
       {{"Content-Length", "100"}},
       {"Content-Range"}},
      {"more than the whole",
       "GET",
       {{"Range", "bytes=0-99,0-99"}},
       200,
       kAll,
       {{"Content-Length", "100"}},
       {"Content-Range"}},
      {"range on POST", "POST", {{"Range", "bytes=0-9"}}, 200, kAll, {}, {"Content-Range"}},
      {"if-range same",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", kModText}},
       206,
       data.substr(0, 10),
       {},
       {}},
      {"if-range stale",
       "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", kEarlier}},
       200,
       kAll,
       {},
       {"Content-Range"}},
      {"not modified",
       "GET",
       {{"If-Modified-Since", kLater}},
       304,
       "",
       {{"Last-Modified", kModText}},
       {"Content-Type", "Content-Length"}},
      {"not modified same second",
       "GET",
       {{"If-Modified-Since", kModText}},
       304,
       "",
       {},
       {"Content-Type"}},
      {"modified", "GET", {{"If-Modified-Since", kEarlier}}, 200, kAll, {}, {}},
      {"precondition failed", "GET", {{"If-Unmodified-Since", kEarlier}}, 412, "", {}, {}},
      {"unmodified", "GET", {{"If-Unmodified-Since", kModText}}, 200, kAll, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply got = Serve(c.method, c.headers, "dir/f.txt", kMod, data);
    EXPECT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    for (const auto& [k, v] : c.want_headers) EXPECT_EQ(got.header.Get(k), v) << k;
    for (const std::string& k : c.absent) EXPECT_FALSE(got.header.Has(k)) << k;
  }
}

TEST(ServeContentTest, ContentType) {
  // The explicit length is needed because the data holds zero bytes, at which a plain C string
  // would end.
  const std::string png("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR", 16);
  struct Case {
    std::string name, data;
    TypeByExtensionFunc types;
    std::string preset;
    std::string want;
  };
  // A preset header wins over the extension, and the extension over sniffing. "dotted.dir/picture"
  // has no extension since Ext stops at the slash, and the null function leaves notes.txt to be
  // sniffed. In "blob" the zero byte sits at offset 600, past the 512 bytes that are sniffed, so
  // it still counts as text.
  const Case cases[] = {
      {"a.tar.gz", "text", FakeTypes, "", "application/gzip"},
      {"picture", png, FakeTypes, "", "image/png"},
      {"dotted.dir/picture", png, FakeTypes, "", "image/png"},
      {"page.unknown", "<html><body>", FakeTypes, "", "text/html; charset=utf-8"},
      {"notes.txt", png, nullptr, "", "image/png"},
      {"blob", std::string(600, 'x') + std::string(1, '\0'), FakeTypes, "",
       "text/plain; charset=utf-8"},
      {"notes.txt", "x", FakeTypes, "application/x-custom", "application/x-custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = *NewRequest("GET", "/f");
    Recorder w;
    if (!c.preset.empty()) w.Header().Set("Content-Type", c.preset);
    StringContent content(c.data);
    ASSERT_TRUE(ServeContent(w, r, c.name, kMod, content, c.types).ok());
    EXPECT_EQ(w.header().Get("Content-Type"), c.want);
    EXPECT_EQ(w.body(), c.data);
  }
}

// StringContent that counts its reads.
class CountingContent final : public Content {
 public:
  explicit CountingContent(std::string data) : inner_(std::move(data)) {}
  Result<uint64_t> Size() override { return inner_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    ++reads;
    return inner_.ReadAt(offset, buf, n);
  }
  int reads = 0;

 private:
  StringContent inner_;
};

// The head read for sniffing is reused for the body; whatever the range, the bytes sent are the
// content's.
TEST(ServeContentTest, SniffedHeadIsServedOnce) {
  struct Case {
    size_t size;
    std::string range;
    std::string want;  // "" for the whole content
    int max_reads;
  };
  const std::string big = Digits(300 * 1024);
  // A file of up to 64 KiB is read whole for sniffing and sent from that buffer, so one read is
  // enough. The 300 KiB file takes one read for the head and may use two more for the other 236
  // KiB. Range 10-19 costs a second read because the head is reused only from offset 0. Range
  // 65530-65545 straddles the end of the head at 65536.
  const Case cases[] = {
      {4096, "", "", 1},
      {100, "", "", 1},
      {300 * 1024, "", "", 3},
      {4096, "bytes=0-9", big.substr(0, 10), 1},
      {4096, "bytes=10-19", big.substr(10, 10), 2},
      {300 * 1024, "bytes=65530-65545", big.substr(65530, 16), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.range);
    Request r = *NewRequest("GET", "/f");
    if (!c.range.empty()) r.header.Set("Range", c.range);
    Recorder w;
    CountingContent content(big.substr(0, c.size));
    ASSERT_TRUE(ServeContent(w, r, "noext", kMod, content, FakeTypes).ok());
    EXPECT_EQ(w.body(), c.want.empty() ? big.substr(0, c.size) : c.want);
    EXPECT_LE(content.reads, c.max_reads);
  }

  // Overlapping ranges both starting at the head: each part gets the right bytes.
  Request r = *NewRequest("GET", "/f");
  // 4 + 6 bytes are less than the 4096 of the file, so both ranges are kept. The first part uses
  // the buffered head and CopyRange then resets buf.head, so the second part reads the content
  // again.
  r.header.Set("Range", "bytes=0-3,0-5");
  Recorder w;
  CountingContent content(big.substr(0, 4096));
  ASSERT_TRUE(ServeContent(w, r, "noext", kMod, content, FakeTypes).ok());
  EXPECT_THAT(w.body(), HasSubstr("\r\n\r\n" + big.substr(0, 4) + "\r\n--"));
  EXPECT_THAT(w.body(), HasSubstr("\r\n\r\n" + big.substr(0, 6) + "\r\n--"));
}

TEST(ServeContentTest, EdgeValues) {
  // ParseRange calls this range unsatisfiable for an empty file, but ServeContent then drops it
  // and sends 200 instead of 416.
  Reply empty = Serve("GET", {{"Range", "bytes=0-"}}, "e.txt", kMod, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header.Get("Content-Length"), "0");
  EXPECT_EQ(empty.body, "");

  // Time() means the time is unknown: with nothing to compare, If-Modified-Since is ignored and
  // the content is sent.
  Reply unknown_time = Serve("GET", {{"If-Modified-Since", kLater}}, "f.txt", Time(), "abc");
  EXPECT_EQ(unknown_time.status, 200);
  EXPECT_FALSE(unknown_time.header.Has("Last-Modified"));
}

TEST(ServeContentTest, ETagSetByCaller) {
  Request r = *NewRequest("GET", "/f");
  r.header.Set("If-None-Match", "W/\"v1\"");
  Recorder w;
  // The tag must be on w before the call, as ServeContent reads it from there. The weak tag in the
  // request still matches, and a 304 with a tag leaves out Last-Modified.
  w.Header().Set("ETag", "\"v1\"");
  StringContent content("abc");
  ASSERT_TRUE(ServeContent(w, r, "f.txt", kMod, content, FakeTypes).ok());
  EXPECT_EQ(w.status(), 304);
  EXPECT_FALSE(w.header().Has("Last-Modified"));
  EXPECT_EQ(w.header().Get("Etag"), "\"v1\"");
}

// Runs Python's email package over a multipart reply and prints one line per part:
// "Content-Range|Content-Type|payload in hex".
std::string ParseMultipartWithPython(const std::string& content_type, const std::string& body) {
  testutil::TempDir dir("serve_content_multipart_");
  std::string body_path = dir.Path("body");
  std::string script_path = dir.Path("parse.py");
  // The unnamed stream is closed at the end of the statement, so the data is written out before
  // Python starts. Binary mode keeps the CR LF pairs as they are.
  std::ofstream(body_path, std::ios::binary) << body;
  // The parser takes the boundary from the Content-Type header, so the script puts that header and
  // a blank line before the body. A failed assert ends the script early, and the missing lines
  // make the caller's comparison fail.
  std::ofstream(script_path) << R"(
import sys
from email.parser import BytesParser
ctype, path = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
msg = BytesParser().parsebytes(
    b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + data)
assert msg.is_multipart(), 'not multipart'
assert not msg.defects, msg.defects
for part in msg.get_payload():
    assert not part.defects, part.defects
    print('%s|%s|%s' % (part['Content-Range'], part['Content-Type'],
                        part.get_payload(decode=True).hex()))
)";
  std::string cmd = "python3 '" + script_path + "' '" + content_type + "' '" + body_path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

std::string Hex(std::string_view s) {
  std::string out;
  // As a signed char, a byte from 0x80 up would print as a negative number.
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

TEST(ServeContentTest, MultipleRangesParseAsMultipart) {
  // Bytes that look like boundaries and line ends must come through untouched.
  std::string data = Digits(200);
  // Six bytes replace six, so the length stays 200 and the offsets hold. The range 18-29 below
  // covers them completely.
  data.replace(20, 6, "\r\n--\r\n");
  Reply got = Serve("GET", {{"Range", "bytes=0-4, 18-29,-3"}}, "f.txt", kMod, data);
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  EXPECT_EQ(got.status, 206);
  std::string ctype = got.header.Get("Content-Type");
  EXPECT_THAT(ctype, MatchesRegex("multipart/byteranges; boundary=[0-9a-f]{60}"));
  // ServeContent adds up part heads, data and closing line before it sends anything; this compares
  // that sum with what was written.
  EXPECT_EQ(got.header.Get("Content-Length"), std::to_string(got.body.size()));
  EXPECT_FALSE(got.header.Has("Content-Range"));
  std::string want = "bytes 0-4/200|text/plain; charset=utf-8|" + Hex(data.substr(0, 5)) + "\n" +
                     "bytes 18-29/200|text/plain; charset=utf-8|" + Hex(data.substr(18, 12)) +
                     "\n" + "bytes 197-199/200|text/plain; charset=utf-8|" + Hex(data.substr(197)) +
                     "\n";
  EXPECT_EQ(ParseMultipartWithPython(ctype, got.body), want);

  Reply again = Serve("GET", {{"Range", "bytes=0-1,3-4"}}, "f.txt", kMod, data);
  EXPECT_NE(again.header.Get("Content-Type"), ctype) << "boundary must be random";

  Reply head = Serve("HEAD", {{"Range", "bytes=0-4, 18-29,-3"}}, "f.txt", kMod, data);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "");
  // The boundary differs from the one in got, but both have 60 digits, so the totals agree.
  EXPECT_EQ(head.header.Get("Content-Length"), std::to_string(got.body.size()));
}

// Content made up on demand, remembering the largest read asked of it.
class PatternContent final : public Content {
 public:
  // Size() reports size, while the bytes run out at truncate_at; a smaller truncate_at imitates a
  // file that shrank after its size was taken.
  PatternContent(uint64_t size, uint64_t truncate_at) : size_(size), truncate_at_(truncate_at) {}
  Result<uint64_t> Size() override { return size_; }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    largest_read_ = std::max(largest_read_, n);
    if (fail_) return Error::New("disk on fire");
    if (offset >= truncate_at_) return size_t{0};
    // Hand out at most 1000 bytes per call, to exercise short reads.
    size_t k = static_cast<size_t>(std::min<uint64_t>({n, truncate_at_ - offset, 1000}));
    // 251 is prime, so the pattern does not line up with power-of-two buffers, and a chunk in the
    // wrong place shows.
    for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>((offset + i) % 251);
    return k;
  }
  size_t largest_read() const { return largest_read_; }
  void set_fail() { fail_ = true; }

 private:
  uint64_t size_;
  uint64_t truncate_at_;
  size_t largest_read_ = 0;
  bool fail_ = false;
};

TEST(ServeContentTest, StreamsInBoundedChunks) {
  const uint64_t size = 3 * io::kCopyBufferSize + 77;
  PatternContent content(size, size);
  Request r = *NewRequest("GET", "/f");
  Recorder w;
  ASSERT_TRUE(ServeContent(w, r, "f.txt", kMod, content, FakeTypes).ok());
  ASSERT_EQ(w.body().size(), size);
  EXPECT_LE(content.largest_read(), io::kCopyBufferSize);
  for (uint64_t i = 0; i < size; i += 4099) {
    ASSERT_EQ(static_cast<unsigned char>(w.body()[i]), i % 251) << i;
  }
}

// A writer whose connection drops after the first body write.
class DroppingWriter final : public ResponseWriter {
 public:
  web::Header& Header() override { return header_; }
  // Takes every status, unlike Recorder, so a second one sent after the failed write would replace
  // the 200 the test expects.
  void WriteHeader(int status) override { status_ = status; }
  Error Write(std::string_view) override {
    if (++writes_ > 1) return Error::New("connection reset");
    return {};
  }
  int status_ = 0;

 private:
  web::Header header_;
  int writes_ = 0;
};

TEST(ServeContentTest, FailuresAreReported) {
  Request r = *NewRequest("GET", "/f");
  {
    // Claims 5000 bytes but ends at 1200. Those are sent, the next read returns 0 and CopyRange
    // reports an error; the status 200 is already out and stays.
    PatternContent shrunk(5000, 1200);
    Recorder w;
    Error err = ServeContent(w, r, "f.txt", kMod, shrunk, FakeTypes);
    ASSERT_FALSE(err.ok());
    EXPECT_THAT(err.message(), HasSubstr("ended"));
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body().size(), 1200u);
  }
  {
    // The name has no extension, so sniffing reads the content before the status is sent and the
    // failure can still become a 500. With f.txt the 200 would go out before the first read.
    PatternContent broken(5000, 5000);
    broken.set_fail();
    Recorder w;
    Error err = ServeContent(w, r, "blob", kMod, broken, FakeTypes);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(w.body(), "disk on fire\n");
  }
  {
    // More than one buffer of data, so that there is a second write to fail.
    PatternContent big(3 * io::kCopyBufferSize, 3 * io::kCopyBufferSize);
    DroppingWriter w;
    Error err = ServeContent(w, r, "f.txt", kMod, big, FakeTypes);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), "connection reset");
    EXPECT_EQ(w.status_, 200);
  }
}

// Only the last path element counts, and the dot belongs to the result: "a." gives "." and
// ".bashrc" is an extension as a whole.
TEST(ExtTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", ".txt"}, {"a.tar.gz", ".gz"}, {"dir.d/file", ""}, {".bashrc", ".bashrc"},
      {"noext", ""},     {"a.", "."},         {"", ""},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(Ext(name), ext) << name;
}

}  // namespace
}  // namespace quenlow::web
