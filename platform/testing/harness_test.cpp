// The harness driven in-process: scenario tables, their reports, exit statuses and the order in
// which things happen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/main.h"

namespace quenlow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// What one run in this process leaves behind. The two streams are kept apart because the tests
// check that reports land in out, while usage errors and help land in err.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Calls Main with string streams in place of the process's own, so a test can read everything
// printed. args holds the flags only; "checks" is the program name, which comes back in "Usage:
// checks". Tests read locals that their scenarios captured by reference as soon as this returns,
// so they rely on Main having finished every scenario by then.
Outcome run(const Suite& suite, std::vector<std::string> args = {}) {
  std::ostringstream out;
  std::ostringstream err;
  int status = Main(args, suite, out, err, "checks");
  return {status, out.str(), err.str()};
}

// Durations and line numbers vary; golden outputs compare everything else.
std::string normalized(std::string text) {
  // Scenario times have two decimals in parentheses: "(0.03s)" becomes "(Xs)".
  RE2::GlobalReplace(&text, R"(\(\d+\.\d\ds\))", "(Xs)");
  // The suite's summary line has three decimals after a tab, so "\t0.012s" needs a pattern of its
  // own.
  RE2::GlobalReplace(&text, R"(\t\d+\.\d{3}s)", "\tXs");
  // Only the digits go; the file name stays, so a report that names a wrong file still breaks the
  // comparison.
  RE2::GlobalReplace(&text, R"(harness_test\.cpp:\d+:)", "harness_test.cpp:N:");
  return text;
}

// The last line that is not blank, without its newline. For "a\nb\n" the last other character is
// at 2, the trimmed text is "a\nb", and what follows the newline at 1 is "b". When either search
// finds nothing it gives npos, and npos + 1 wraps to 0: text of newlines alone gives an empty
// string, and a single line comes back whole.
std::string lastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// A thread-safe list of what happened, in order.
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  // Gives a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> Get() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Lets each of n threads go once all n have arrived. Wait gives false when they do not all
// arrive within a generous bound, so that a broken harness fails instead of hanging.
class Rendezvous {
 public:
  // n must be above zero, since Wait divides by it.
  explicit Rendezvous(int n) : n_(n) {}
  bool Wait() {
    std::unique_lock lock(mu_);
    // Integer division puts each arrival in a round, which makes the object reusable. With n_ = 2,
    // the arrivals that find 0 and 1 are in round 0 and wait for a total of 2; those that find 2
    // and 3 are in round 1 and wait for 4.
    int round = arrived_++ / n_;
    cv_.notify_all();
    // arrived_ never goes down, so a thread slow to wake still finds its own round complete even
    // when later rounds have begun. The result is the condition's value at the end, hence false
    // after a timeout.
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return arrived_ >= (round + 1) * n_; });
  }

 private:
  const int n_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// Errorf marks the failure and goes on, Fatalf leaves the function, and an escaping exception
// counts as a failure. Each scenario runs whatever became of the one before it.
TEST(HarnessTest, ReportsEveryFailureWithItsMessagesAndCounts) {
  bool after_error = false;
  bool after_fatal = false;
  int error_line = 0;
  Suite suite{"quenlow/example",
              {
                  {"passes", [](T& t) { t.Logf("only shown with -v"); }},
                  {"errors",
                   [&](T& t) {
                     // __LINE__ + 1 is the line of the statement directly below, so nothing may be
                     // put between the two, not even a comment.
                     error_line = __LINE__ + 1;
                     t.Errorf("first {} of {}", 1, 2);
                     // Covers the layout of longer messages: the second line is indented four
                     // columns deeper than the first, and the trailing newline adds no empty line.
                     t.Errorf("multi\nline\n");
                     after_error = true;
                   }},
                  {"fatal",
                   [&](T& t) {
                     t.Logf("before");
                     t.Fatalf("stop: {}", "why");
                     after_fatal = true;
                   }},
                  {"throws", [](T&) { throw std::runtime_error("boom"); }},
              }};
  Outcome outcome = run(suite);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(after_error);
  EXPECT_FALSE(after_fatal);
  EXPECT_EQ(outcome.err, "");
  // "passes" leaves no trace but its count, since its log is held back without -v. For a failed
  // scenario the logs are shown too, as "before" is under "fatal".
  EXPECT_EQ(normalized(outcome.out),
            "--- FAIL: errors (Xs)\n"
            "    harness_test.cpp:N: first 1 of 2\n"
            "    harness_test.cpp:N: multi\n"
            "        line\n"
            "--- FAIL: fatal (Xs)\n"
            "    harness_test.cpp:N: before\n"
            "    harness_test.cpp:N: stop: why\n"
            "--- FAIL: throws (Xs)\n"
            "    unexpected exception: boom\n"
            "FAIL\tquenlow/example\tXs\n"
            "1 passed, 3 failed\n");
  // The comparison above has replaced the place of each report with N, so the raw output is
  // searched for the real one.
  EXPECT_THAT(outcome.out, HasSubstr(fmt::format("harness_test.cpp:{}: first 1 of 2", error_line)));
}

// Sub-scenarios count like top-level ones: "a", "a/b" and "c" make the three passed.
TEST(HarnessTest, AllPassingExitsZero) {
  Suite suite{"quenlow/example",
              {{"a", [](T& t) { t.Run("b", [](T& t) { t.Logf("fine"); }); }}, {"c", [](T&) {}}}};
  Outcome outcome = run(suite);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(normalized(outcome.out), "ok  \tquenlow/example\tXs\n3 passed, 0 failed\n");
}

TEST(HarnessTest, VerboseShowsEveryScenarioAndFailuresPropagateToParents) {
  Suite suite{"", {{"outer", [](T& t) {
                      t.Logf("start {}", t.Name());
                      t.Run("inner one", [](T& t) { t.Logf("in {}", t.Name()); });
                      // Run gives false when the sub-scenario failed, and by then the parent
                      // counts as failed too. The log below records both, so the expected output
                      // checks them.
                      bool passed = t.Run("inner two", [](T& t) { t.Errorf("bad"); });
                      t.Logf("inner two passed: {}; outer failed: {}", passed, t.Failed());
                    }}}};
  Outcome outcome = run(suite, {"-v"});
  EXPECT_EQ(outcome.status, 1);
  // With -v a scenario's block is printed when it ends, so the inner ones come before "outer".
  // After all have ended the failed blocks are printed once more, parent first, which is why
  // "outer" and "outer/inner two" appear twice and "outer/inner one" does not.
  EXPECT_EQ(normalized(outcome.out),
            "=== RUN   outer\n"
            "=== RUN   outer/inner one\n"
            "--- PASS: outer/inner one (Xs)\n"
            "    harness_test.cpp:N: in outer/inner one\n"
            "=== RUN   outer/inner two\n"
            "--- FAIL: outer/inner two (Xs)\n"
            "    harness_test.cpp:N: bad\n"
            "--- FAIL: outer (Xs)\n"
            "    harness_test.cpp:N: start outer\n"
            "    harness_test.cpp:N: inner two passed: false; outer failed: true\n"
            "--- FAIL: outer (Xs)\n"
            "    harness_test.cpp:N: start outer\n"
            "    harness_test.cpp:N: inner two passed: false; outer failed: true\n"
            "--- FAIL: outer/inner two (Xs)\n"
            "    harness_test.cpp:N: bad\n"
            "FAIL\n"
            "1 passed, 2 failed\n");
}

// Spaces, colons, commas and slashes pass into the full name unchanged. Only a repeat under the
// same parent is altered: the second "same" becomes "same#01" and the third "same#02".
TEST(HarnessTest, NamesAreKeptExactlyAndRepeatsNumbered) {
  const std::string name = "public dl handler: Private share, authentication via token";
  Events names;
  Suite suite{"", {{"TestPublicShareHandlerAuthentication", [&](T& t) {
                      for (const std::string& sub : {name, std::string("same"), std::string("same"),
                                                     std::string("same"), std::string("a/b")}) {
                        t.Run(sub, [&](T& t) { names.Add(t.Name()); });
                      }
                    }}}};
  Outcome outcome = run(suite, {"-v"});
  EXPECT_EQ(outcome.status, 0);
  const std::string prefix = "TestPublicShareHandlerAuthentication/";
  EXPECT_THAT(names.Get(), ElementsAre(prefix + name, prefix + "same", prefix + "same#01",
                                       prefix + "same#02", prefix + "a/b"));
  EXPECT_THAT(outcome.out, HasSubstr("=== RUN   " + prefix + name + "\n"));
  EXPECT_THAT(outcome.out, HasSubstr("--- PASS: " + prefix + name + " ("));
}

// Parallel holds a child back until the parent's function has returned, and Run returns to the
// parent meanwhile. The parent's clean-up must still come after those of all its children.
TEST(HarnessTest, ParallelSubScenariosStartTogetherOnceTheirParentHasReturned) {
  constexpr int kChildren = 4;
  Events events;
  Rendezvous all(kChildren);
  std::atomic<bool> parent_returned{false};
  std::atomic<int> early{0};
  std::vector<bool> run_results;
  Suite suite{"", {{"parent", [&](T& t) {
                      t.Cleanup([&] { events.Add("parent clean-up"); });
                      for (int i = 0; i < kChildren; ++i) {
                        // Run gives true here although the child has not finished: it has only
                        // paused, and has not failed so far. The vector needs no lock, as only the
                        // parent's thread adds to it.
                        run_results.push_back(t.Run(fmt::format("child {}", i), [&](T& t) {
                          t.Parallel();
                          if (!parent_returned) ++early;
                          t.Cleanup([&] { events.Add("child clean-up"); });
                          // Passes only if all four children are inside their functions at the
                          // same moment. This needs the -parallel value below to be at least
                          // kChildren; with fewer, Wait would time out and the child would fail.
                          if (!all.Wait()) t.Errorf("the children did not run at once");
                        }));
                      }
                      events.Add("parent returns");
                      // Must stay the last statement: a child that gets past Parallel before this
                      // is set adds to early.
                      parent_returned = true;
                    }}}};
  Outcome outcome = run(suite, {"-parallel", std::to_string(kChildren)});
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(early, 0);
  EXPECT_THAT(run_results, ElementsAre(true, true, true, true));
  EXPECT_THAT(events.Get(), ElementsAre("parent returns", "child clean-up", "child clean-up",
                                        "child clean-up", "child clean-up", "parent clean-up"));
  EXPECT_EQ(lastLine(outcome.out), "5 passed, 0 failed");
}

// Checks the limit from both sides. The running count shows that no more than kLimit run at once,
// and the rendezvous shows that the harness does reach kLimit. Four children pass through in two
// rounds of two.
TEST(HarnessTest, ParallelismLimitBoundsHowManyRunAtOnce) {
  constexpr int kLimit = 2;
  Rendezvous pairs(kLimit);
  std::mutex mu;
  int running = 0;
  int most = 0;
  Suite suite{"", {{"parent", [&](T& t) {
                      for (int i = 0; i < 2 * kLimit; ++i) {
                        t.Run(fmt::format("child {}", i), [&](T& t) {
                          t.Parallel();
                          {
                            std::lock_guard lock(mu);
                            most = std::max(most, ++running);
                          }
                          if (!pairs.Wait()) t.Errorf("fewer than {} ran at once", kLimit);
                          // The count drops before the function returns, so before the harness can
                          // give the place to another child. Otherwise most could exceed the limit
                          // without any fault of the harness.
                          std::lock_guard lock(mu);
                          --running;
                        });
                      }
                    }}}};
  Outcome outcome = run(suite, {"-parallel", std::to_string(kLimit)});
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(most, kLimit);
}

// "p1" comes first in the table but pauses at Parallel, so "s" and its sub-scenario finish before
// it goes on.
TEST(HarnessTest, ParallelScenariosWaitForTheSequentialOnes) {
  Events events;
  auto parallel = [&](const char* name) {
    return [&events, name](T& t) {
      t.Parallel();
      events.Add(name);
    };
  };
  Suite suite{"",
              {{"p1", parallel("p1")},
               {"s",
                [&](T& t) {
                  t.Run("s sub", [&](T&) { events.Add("s sub"); });
                  events.Add("s");
                }},
               {"p2", parallel("p2")}}};
  // Even with one place, the order of "p1" and "p2" after the release is left open: only the first
  // two events are compared, and the size check makes sure that both ran.
  Outcome outcome = run(suite, {"-v", "-parallel", "1"});
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> got = events.Get();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "s sub");
  EXPECT_EQ(got[1], "s");
  EXPECT_THAT(outcome.out, HasSubstr("=== PAUSE p1\n"));
  EXPECT_THAT(outcome.out, HasSubstr("=== CONT  p2\n"));
}

TEST(HarnessTest, VerboseParallelLines) {
  Suite suite{"", {{"parent", [](T& t) { t.Run("child", [](T& t) { t.Parallel(); }); }}}};
  Outcome outcome = run(suite, {"-v"});
  EXPECT_EQ(normalized(outcome.out),
            "=== RUN   parent\n"
            "=== RUN   parent/child\n"
            "=== PAUSE parent/child\n"
            "=== CONT  parent/child\n"
            "--- PASS: parent/child (Xs)\n"
            "--- PASS: parent (Xs)\n"
            "PASS\n"
            "2 passed, 0 failed\n");
}

// Fatalf ends the parent's function while its child is still paused. The child is released all the
// same, and the parent's failure does not pass down to it, so the counts are one passed and one
// failed.
TEST(HarnessTest, FatalParentStillRunsItsParallelChildren) {
  std::atomic<bool> child_ran{false};
  Suite suite{"", {{"parent", [&](T& t) {
                      t.Run("child", [&](T& t) {
                        t.Parallel();
                        child_ran = true;
                      });
                      t.Fatalf("parent stops");
                    }}}};
  Outcome outcome = run(suite);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(child_ran);
  EXPECT_THAT(outcome.out, HasSubstr("--- FAIL: parent ("));
  EXPECT_THAT(outcome.out, Not(HasSubstr("FAIL: parent/child")));
  EXPECT_EQ(lastLine(outcome.out), "1 passed, 1 failed");
}

// Clean-ups run last registered first. The throwing one goes first and leaves no event. Then "3"
// registers another, which is now the newest and so runs before "2". Fatalf inside "2" ends that
// clean-up alone, so "2 went on" is missing and "1" still runs.
TEST(HarnessTest, CleanupsRunInReverseOrderAlsoAfterFatalAndSurviveTheirOwnFailures) {
  Events events;
  Suite suite{"", {{"scenario", [&](T& t) {
                      t.Cleanup([&] { events.Add("1"); });
                      t.Cleanup([&] {
                        events.Add("2");
                        t.Fatalf("clean-up {} fails", 2);
                        events.Add("2 went on");
                      });
                      t.Cleanup([&] {
                        events.Add("3");
                        t.Cleanup([&] { events.Add("3 registered 4"); });
                      });
                      t.Cleanup([&] { throw std::runtime_error("clean-up throws"); });
                      t.Fatalf("stopped");
                    }}}};
  Outcome outcome = run(suite);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(events.Get(), ElementsAre("3", "3 registered 4", "2", "1"));
  EXPECT_THAT(outcome.out, HasSubstr("stopped"));
  EXPECT_THAT(outcome.out, HasSubstr("clean-up 2 fails"));
  EXPECT_THAT(outcome.out, HasSubstr("unexpected exception in a clean-up: clean-up throws"));
}

TEST(HarnessTest, TempDirsAreFreshAndRemovedWhenTheScenarioEnds) {
  std::vector<std::string> dirs;
  bool file_seen_by_cleanup = false;
  Suite suite{"",
              {{"temp",
                [&](T& t) {
                  std::string a = t.TempDir();
                  std::string b = t.TempDir();
                  dirs = {a, b};
                  if (!std::filesystem::is_empty(a) || !std::filesystem::is_empty(b)) {
                    t.Errorf("a fresh directory is not empty");
                  }
                  // The stream is a temporary, so the file is written and closed by the end of
                  // this statement.
                  std::ofstream(a + "/db") << "data";
                  std::filesystem::create_directories(b + "/x/y");
                  // a is captured by value because clean-ups run after this function has returned,
                  // when its locals are gone. The clean-up must still find the file: the
                  // directories are removed only after clean-ups registered later than them.
                  t.Cleanup([&, a] { file_seen_by_cleanup = std::filesystem::exists(a + "/db"); });
                }},
               {"temp then fatal", [&](T& t) {
                  dirs.push_back(t.TempDir());
                  t.Fatalf("stop");
                }}}};
  Outcome outcome = run(suite);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_NE(dirs[0], dirs[1]);
  EXPECT_TRUE(file_seen_by_cleanup);
  for (const std::string& dir : dirs) {
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
    EXPECT_THAT(dir, HasSubstr("quenlow-temp"));
  }
  // The "(" after the name matters: it keeps the search from depending on how "temp then fatal",
  // which does fail, is reported.
  EXPECT_THAT(outcome.out, Not(HasSubstr("--- FAIL: temp (")));
  EXPECT_EQ(lastLine(outcome.out), "1 passed, 1 failed");
}

// A default argument is evaluated where the call is written, so at is the caller's place without
// the caller passing it. The result of Helper is kept in a local so that it lasts through the
// check.
void wantPositive(T& t, int value, std::source_location at = std::source_location::current()) {
  auto helper = t.Helper(at);
  if (value <= 0) t.Errorf("want a positive number, got {}", value);
}

// The nested case: the inner calls receive places within this function, yet their reports must
// name the place that called this one, the outermost helper.
void wantPositiveTwice(T& t, int value, std::source_location at = std::source_location::current()) {
  auto helper = t.Helper(at);
  wantPositive(t, value);
  wantPositive(t, value);
}

TEST(HarnessTest, HelperReportsNameTheCallersPlace) {
  int once = 0;
  int twice = 0;
  int direct = 0;
  Suite suite{"", {{"helped", [&](T& t) {
                      // Each of the three assignments must stay directly above the call it
                      // describes, as it stores the line that follows it.
                      once = __LINE__ + 1;
                      wantPositive(t, -1);
                      twice = __LINE__ + 1;
                      wantPositiveTwice(t, -2);
                      direct = __LINE__ + 1;
                      t.Errorf("direct");
                    }}}};
  Outcome outcome = run(suite);
  std::string f = "    harness_test.cpp:";
  // One search for the joined text also fixes the order and shows that nothing comes between. The
  // nested helper reports twice at the same place, and the last report names its own, so the
  // effect of the helpers ends when they return.
  EXPECT_THAT(outcome.out, HasSubstr(fmt::format("{}{}: want a positive number, got -1\n"
                                                 "{}{}: want a positive number, got -2\n"
                                                 "{}{}: want a positive number, got -2\n"
                                                 "{}{}: direct\n",
                                                 f, once, f, twice, f, twice, f, direct)));
}

// An exception leaving a std::thread's function would call std::terminate, so the stop must not
// escape from there. The report and a note on the misuse go to the scenario, which carries on
// after the join but counts as failed.
TEST(HarnessTest, FatalOnAForeignThreadEndsOnlyThatThread) {
  std::atomic<bool> thread_went_on{false};
  Suite suite{"", {{"foreign", [&](T& t) {
                      std::thread other([&] {
                        t.Fatalf("from a thread of my own");
                        thread_went_on = true;
                      });
                      other.join();
                      t.Logf("the scenario went on");
                    }}}};
  Outcome outcome = run(suite);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(thread_went_on);
  EXPECT_THAT(outcome.out, HasSubstr("from a thread of my own"));
  EXPECT_THAT(outcome.out, HasSubstr("Fatalf was called on a thread the harness did not start"));
  EXPECT_THAT(outcome.out, HasSubstr("the scenario went on"));
}

TEST(HarnessTest, MisuseIsReportedAsFailure) {
  // Filled by the first scenario and used by the second, so the test depends on their running in
  // table order and on the harness keeping a T alive after its scenario has ended.
  T* first = nullptr;
  Suite suite{
      "",
      {{"first", [&](T& t) { first = &t; }},
       {"second", [&](T&) { first->Errorf("late {}", "report"); }},
       {"swallows",
        [](T& t) {
          try {
            t.Fatalf("caught");
          } catch (...) {
          }
        }},
       {"runs from clean-up", [](T& t) { t.Cleanup([&] { t.Run("too late", [](T&) {}); }); }},
       {"exits its thread", [](T&) { pthread_exit(nullptr); }},
       {"parallel twice", [](T& t) {
          t.Parallel();
          t.Parallel();
        }}}};
  Outcome outcome = run(suite);
  outcome.out = normalized(outcome.out);
  EXPECT_EQ(outcome.status, 1);
  // The late report gets a block of its own, not charged to "first" or "second". Those are the two
  // passed in the last line; the other four scenarios each fail by their own misuse.
  EXPECT_THAT(outcome.out, HasSubstr("--- FAIL: report after \"first\" had ended\n"
                                     "    harness_test.cpp:"));
  EXPECT_THAT(outcome.out, HasSubstr("late report"));
  EXPECT_THAT(outcome.out, HasSubstr("the stop of Fatalf was caught by the scenario's code"));
  EXPECT_THAT(outcome.out, HasSubstr("Run(\"too late\") was called after the function of "
                                     "\"runs from clean-up\" had returned"));
  EXPECT_THAT(outcome.out, HasSubstr("Parallel was called more than once"));
  EXPECT_THAT(outcome.out, HasSubstr("--- FAIL: exits its thread (Xs)\n"
                                     "    the scenario's thread was ended by pthread_exit\n"));
  EXPECT_EQ(lastLine(outcome.out), "2 passed, 4 failed");
}

// The scenarios take leaf by value because it is a local here and the suite outlives this call.
// leaf itself refers to events, which must therefore outlive the suite. Only leaves add an event;
// that "alpha" or "beta" ran shows in the counts alone.
Suite selectionSuite(Events& events) {
  auto leaf = [&events](T& t) { events.Add(t.Name()); };
  return Suite{"",
               {{"alpha",
                 [=](T& t) {
                   t.Run("one", leaf);
                   t.Run("two", leaf);
                 }},
                {"beta", [=](T& t) { t.Run("one", leaf); }}}};
}

// The pattern is split at slashes, one expression per level, and each may match anywhere in the
// name. Levels beyond the pattern are all selected: "a" is found in both "alpha" and "beta", so
// two parents and three leaves give 5 passed. With "alpha/none" the parent must run to reach its
// children, so it counts as 1. Selecting nothing is still exit status 0.
TEST(HarnessTest, RunPatternSelectsPerLevel) {
  struct Case {
    std::string pattern;
    std::vector<std::string> ran;
    std::string counts;
  };
  const Case cases[] = {
      {"alpha/one", {"alpha/one"}, "2 passed, 0 failed"},
      {"/one", {"alpha/one", "beta/one"}, "4 passed, 0 failed"},
      {"a", {"alpha/one", "alpha/two", "beta/one"}, "5 passed, 0 failed"},
      {"^b", {"beta/one"}, "2 passed, 0 failed"},
      {"alpha/t[wx]o$", {"alpha/two"}, "2 passed, 0 failed"},
      {"alpha/none", {}, "1 passed, 0 failed"},
      {"gamma", {}, "0 passed, 0 failed"},
  };
  for (const Case& c : cases) {
    // A new list for each case, since events would otherwise pile up from one pattern to the next.
    Events events;
    Outcome outcome = run(selectionSuite(events), {"-run", c.pattern});
    EXPECT_EQ(outcome.status, 0) << c.pattern;
    EXPECT_EQ(events.Get(), c.ran) << c.pattern;
    EXPECT_EQ(lastLine(outcome.out), c.counts) << c.pattern;
  }
  Events events;
  EXPECT_THAT(run(selectionSuite(events), {"-run", "gamma"}).out,
              HasSubstr("no scenarios to run\n"));
}

// Only top-level names can be listed: sub-scenarios come into being when their parent's function
// calls Run, and here no function is called. -run still narrows the list.
TEST(HarnessTest, ListPrintsSelectedNamesAndRunsNothing) {
  Events events;
  Outcome outcome = run(selectionSuite(events), {"-list"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "alpha\nbeta\n");
  outcome = run(selectionSuite(events), {"-list", "-run", "^b"});
  EXPECT_EQ(outcome.out, "beta\n");
  EXPECT_TRUE(events.Get().empty());
}

// Status 2 sets a wrong command line apart from failed scenarios, which give 1. Flags are checked
// before anything runs, so out and events stay empty. For "a/(" the message quotes only "(", the
// part for the level that does not compile.
TEST(HarnessTest, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus\nUsage: checks"},
      {{"-parallel", "0"}, "invalid value \"0\" for flag -parallel"},
      {{"-run", "a/("}, "invalid regular expression \"(\" in -run"},
  };
  for (const Case& c : cases) {
    Events events;
    Outcome outcome = run(selectionSuite(events), c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(events.Get().empty());
  }
  Events events;
  // Asking for help is no error, so the status is 0, but the text goes to err as it does for a
  // wrong flag.
  Outcome help = run(selectionSuite(events), {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.err, HasSubstr("Usage: checks"));
}

}  // namespace
}  // namespace quenlow::testing
