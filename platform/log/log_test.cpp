/*
 * Tests the line logger from formatting to the written line. Most tests create a Capture first,
 * which redirects the process-wide destination to memory until it goes out of scope, and then read
 * back whole lines or bare messages. The fatal test leaves standard error in place, because that
 * is the stream the death test reads.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quenlow::log {
namespace {

TEST(LogTest, LinesHaveTheTimePrefixAndOneLineFeed) {
  Capture capture;
  Printf("%s: %v %s %v", "/x", 404, "10.0.0.1", Error());
  // This message ends in its own line feed and the others do not; all three must come out with
  // exactly one.
  Printf("ERROR: couldn't get settings: %v\n", Error::New("boom"));
  Println("Saving new user:", "alice");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // regex_match must cover the whole string, so [^\n]*\n permits a single line feed, at the very
  // end.
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]*\n)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"/x: 404 10.0.0.1 <nil>",
                                                          "ERROR: couldn't get settings: boom",
                                                          "Saving new user: alice"}));
}

TEST(LogTest, ControlCharactersAreEscapedSoEveryMessageIsOneLine) {
  const struct {
    std::string message, want;
  } cases[] = {
      {"/api/resources/x\nFAKE LINE", "/api/resources/x\\nFAKE LINE"},
      {"a\r\nb\n", "a\\r\\nb"},  // only the one final line feed ends the line
      {"two\n\n", "two\\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x1b[0m \x07\x7f", "\\x1b[31mred\\x1b[0m \\x07\\x7f"},
      {"tab\tstays, back\\slash too", "tab\tstays, back\\slash too"},
      {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"csi \xc2\x9b nel \xc2\x85 ls \xe2\x80\xa8 ps \xe2\x80\xa9",
       "csi \\u009b nel \\u0085 ls \\u2028 ps \\u2029"},
      {"latin-1 \xe9 stray \x9b", "latin-1 \\xe9 stray \\x9b"},
      {"", ""},
  };
  Capture capture;
  for (const auto& c : cases) Print(c.message);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    // find returns the first line feed; if that is also the last character, there is no other.
    EXPECT_EQ(lines[i].find('\n'), lines[i].size() - 1) << lines[i];
    EXPECT_EQ(lines[i].find('\r'), std::string::npos) << lines[i];
    EXPECT_EQ(capture.Messages()[i], cases[i].want);
  }
  // Formatted values are escaped the same way, whichever verb formats them.
  Printf("%s: %v %q", "/x\ny", Error::New("bad\rname"), "q\x1b");
  // EscapeControls leaves backslashes alone, so an escape already present in formatted text is not
  // doubled.
  EXPECT_EQ(capture.Messages().back(), "/x\\ny: bad\\rname \"q\\x1b\"");
}

TEST(LogTest, LinesFromThreadsDoNotInterleave) {
  Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Printf("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  // Joining first makes sure the 4 × 200 = 800 lines are written before they are counted. A line
  // broken into by another would fail the whole-string match below.
  for (std::thread& th : threads) th.join();
  std::vector<std::string> messages = capture.Messages();
  ASSERT_EQ(messages.size(), 800u);
  const std::regex shape(R"(thread \d line \d+ x{100})");
  for (const std::string& m : messages) ASSERT_TRUE(std::regex_match(m, shape)) << m;
}

// Each Capture remembers the destination it replaced, so they must end in reverse order of
// creation. While inner lives, outer receives nothing, hence its single message.
TEST(LogTest, CapturesNestAndRestore) {
  Capture outer;
  {
    Capture inner;
    Print("inner");
    EXPECT_EQ(inner.Messages(), std::vector<std::string>{"inner"});
  }
  Print("outer");
  EXPECT_EQ(outer.Messages(), std::vector<std::string>{"outer"});
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
// pattern may match anywhere in the child's standard error, which lets it skip the time prefix.
TEST(LogTest, FatalWritesItsLineAndExitsWithOne) {
  EXPECT_EXIT(Fatalf("ERROR: couldn't get settings: %v\n", Error::New("gone")),
              ::testing::ExitedWithCode(1), "ERROR: couldn't get settings: gone\n");
}

}  // namespace
}  // namespace quenlow::log
