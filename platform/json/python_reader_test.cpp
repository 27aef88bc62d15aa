// The encoder's bytes read back by an independent JSON reader (Python's json module), so that
// escapes, base64 and times are checked against something other than our own decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::json {
namespace {

// Both strings share one line of the input file with a tab between them, so neither may hold a raw
// tab or newline; control characters have to appear as escapes.
struct Line {
  std::string json;
  std::string check;  // a Python expression over the decoded value v
};

// A failed encode is recorded without stopping the test, and an empty string takes its place so
// the rest of the list is still built.
template <typename T>
std::string Enc(const T& v) {
  Result<std::string> got = Encode(v);
  EXPECT_TRUE(got.ok());
  return got.ok() ? *got : "";
}

TEST(PythonReaderTest, EncoderOutputReadsBack) {
  // Raw literals leave the backslashes for Python to interpret. Bytes 0xfb 0xff are "+/8=" in
  // standard base64, and validate=True makes Python raise on the URL-safe spelling. Python dicts
  // keep insertion order, so list(v) shows the order in which the map's keys were written.
  std::vector<Line> lines = {
      {Enc(std::string("<a href=\"x\">&\\</a>")), R"(v == '<a href="x">&\\</a>')"},
      {Enc(std::string("\b\f\n\r\t\x01\x1f")), R"(v == '\b\f\n\r\t\x01\x1f')"},
      {Enc(std::string("\u2028\u2029\u00e9\U0001F600")), R"(v == '\u2028\u2029\u00e9\U0001F600')"},
      {Enc(std::string("a\xff\xc0\xafz")), R"(v == 'a\ufffd\ufffd\ufffdz')"},
      {Enc(int64_t{INT64_MIN}), "v == -9223372036854775808"},
      {Enc(uint64_t{UINT64_MAX}), "v == 18446744073709551615"},
      {Enc(std::vector<double>{0.1, 1e21, 1e-7, 123456789.125, 5e-324}),
       "v == [0.1, 1e21, 1e-7, 123456789.125, 5e-324]"},
      {Enc(Bytes{1, 2, 3}), R"(base64.b64decode(v, validate=True) == b'\x01\x02\x03')"},
      {Enc(Bytes{0xfb, 0xff}), R"(base64.b64decode(v, validate=True) == b'\xfb\xff')"},
      {Enc(Bytes{0}), R"(v == 'AA==')"},
      {Enc(Time::Unix(1709618828, 120000000).In(5 * 3600 + 30 * 60)),
       "datetime.datetime.fromisoformat(v) == datetime.datetime(2024, 3, 5, 11, 37, 8, 120000, "
       "tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))"},
      {Enc(Time::Unix(1709618828).Utc()),
       "datetime.datetime.fromisoformat(v) == datetime.datetime(2024, 3, 5, 6, 7, 8, "
       "tzinfo=datetime.timezone.utc)"},
      {Enc(std::chrono::system_clock::time_point(std::chrono::seconds(1709618828))),
       "datetime.datetime.fromisoformat(v).timestamp() == 1709618828"},
      {Enc(std::map<std::string, int>{{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"Z", 4}}),
       R"(list(v) == ['Z', 'a', 'b', '\u00e9'] and v['a'] == 2)"},
  };
  testutil::TempDir dir("json_python_reader_");
  std::string path = dir.Path("lines.txt");
  {
    // The enclosing block destroys the stream, which flushes and closes the file before Python
    // opens it.
    std::ofstream out(path, std::ios::binary);
    for (const Line& l : lines) out << l.json << '\t' << l.check << '\n';
  }
  std::string cmd = "python3 testdata/check_json.py " + path;
  int status = std::system(cmd.c_str());
  // A shell that cannot find python3 also gives a nonzero status, so a missing interpreter fails
  // the test.
  EXPECT_EQ(status, 0) << "see the lines printed above";
}

}  // namespace
}  // namespace quenlow::json
