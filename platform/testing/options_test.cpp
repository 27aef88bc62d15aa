/*
 * Runs ParseOptions over tables of accepted and refused command lines, then checks the help flags
 * and the usage text. Accepted rows state every field except help, which must stay false. Refused
 * rows give a fragment of the message, so the wording around it may change.
 */
#include "platform/testing/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenlow::testing {
namespace {

using ::testing::HasSubstr;

TEST(ParseOptionsTest, AcceptsEveryFlagForm) {
  struct Case {
    std::vector<std::string> args;
    std::string run;
    bool verbose;
    bool list;
    int parallel;  // 0: the default
  };
  // The row with "--run" and "" shows that an empty next argument counts as a value, and the last
  // row that the later of two -run flags wins.
  const Case cases[] = {
      {{}, "", false, false, 0},
      {{"-v"}, "", true, false, 0},
      {{"--v"}, "", true, false, 0},
      {{"-v=false"}, "", false, false, 0},
      {{"-run", "A/b c"}, "A/b c", false, false, 0},
      {{"-run=A=B"}, "A=B", false, false, 0},
      {{"--run", ""}, "", false, false, 0},
      {{"-parallel", "12"}, "", false, false, 12},
      {{"-parallel=1", "-list", "-v"}, "", true, true, 1},
      {{"-run", "x", "-run", "y"}, "y", false, false, 0},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions(c.args);
    ASSERT_TRUE(options.ok()) << options.error().message();
    EXPECT_EQ(options->run, c.run);
    EXPECT_EQ(options->verbose, c.verbose);
    EXPECT_EQ(options->list, c.list);
    // 0 can stand for the default because -parallel itself refuses it.
    EXPECT_EQ(options->parallel, c.parallel == 0 ? DefaultParallelism() : c.parallel);
    EXPECT_FALSE(options->help);
  }
}

TEST(ParseOptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The "-3" row proves that the value is taken despite its dash: the complaint is about the
  // number, not about an unknown flag. The row of nines overflows an int.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-run"}, "flag needs an argument: -run"},
      {{"-parallel"}, "flag needs an argument: -parallel"},
      {{"-parallel", "0"}, "invalid value \"0\" for flag -parallel"},
      {{"-parallel", "-3"}, "invalid value \"-3\""},
      {{"-parallel", "4x"}, "invalid value \"4x\""},
      {{"-parallel", "99999999999999999999"}, "invalid value"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for flag -v"},
      {{"Test"}, "unexpected argument \"Test\""},
      {{"-"}, "unexpected argument \"-\""},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions(c.args);
    ASSERT_FALSE(options.ok()) << c.message;
    EXPECT_THAT(options.error().message(), HasSubstr(c.message));
  }
}

TEST(ParseOptionsTest, HelpAndUsage) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    std::vector<std::string> args = {flag};
    auto options = ParseOptions(args);
    ASSERT_TRUE(options.ok());
    EXPECT_TRUE(options->help);
  }
  std::string usage = Usage("quenlow-checks");
  for (const char* word : {"Usage: quenlow-checks", "-run PATTERN", "-v", "-parallel N", "-list"}) {
    EXPECT_THAT(usage, HasSubstr(word));
  }
}

}  // namespace
}  // namespace quenlow::testing
