/*
 * Runs hooks with real processes and checks what they leave behind. The fixture writes a shell
 * script that records its arguments and hook variables in a file; a test sets command lines for an
 * event key, calls RunHook around a counting action, then reads that file back. A file that is
 * absent shows that its command did not run, and the captured log shows how a command was started.
 * The runner shares the fixture's settings object, so commands set after SetUp still reach it.
 */
#include "backend/runner/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/log/log.h"
#include "platform/testutil/children.h"

namespace quenlow::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testutil::Children;

// Polls cond for up to ten seconds; for waits on commands that run in the background.
template <typename Cond>
bool Eventually(Cond cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more check after the last sleep, so a condition that came true during it still counts.
  return cond();
}

// What the record script saw: its arguments and the five hook variables.
struct Record {
  std::vector<std::string> args;
  // Being a map, it can be compared whole with an expected one, whatever order the script prints
  // the variables in.
  std::map<std::string, std::string> env;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string; afterwards tmpl holds the
    // real directory name.
    std::string tmpl = (fs::temp_directory_path() / "runner.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "root" / "alice");
    // Writes one line per argument after the first, then the hook variables, to the file named by
    // its first argument; the file appears only when complete.
    script_ = (dir_ / "record").string();
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is made executable and run. In the script, shift drops the output name from the
    // recorded arguments, and eval turns v=FILE into a printf of "$FILE". Output goes to a .tmp
    // file first and is then renamed in the same directory.
    std::ofstream(script_) << "#!/bin/sh\n"
                              "out=$1; shift\n"
                              "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                              "  for v in FILE SCOPE TRIGGER USERNAME DESTINATION; do\n"
                              "    eval \"printf '%s=%s\\n' $v \\\"\\$$v\\\"\"; done\n"
                              "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    ::chmod(script_.c_str(), 0755);

    user_.Username = "alice";
    user_.Scope = "/alice";
    // Username and Scope are set first; UserPath builds its expected paths from this root followed
    // by that scope.
    ASSERT_TRUE(user_.Clean((dir_ / "root").string()).ok());
    settings_ = std::make_shared<settings::Settings>();
    // Commands starts out absent; this gives it an empty table, which SetCommands needs before it
    // can dereference it.
    settings_->Commands.emplace();
    runner_.Enabled = true;
    runner_.Settings = settings_;
  }

  void TearDown() override {
    // Waiting comes before the removal because a background command may still be writing into
    // dir_. It also pins a leftover process on the test that started it.
    EXPECT_TRUE(Eventually([] { return Children().empty(); })) << "a command was left behind";
    fs::remove_all(dir_);
  }

  // Replaces whatever the key held, which the tests that loop over cases rely on.
  void SetCommands(const std::string& key, std::vector<std::string> lines) {
    (*settings_->Commands)[key] = std::move(lines);
  }
  // A command line running the record script into the file name.
  std::string RecordLine(const std::string& name, const std::string& rest = "") const {
    // Without rest there is no trailing blank, since tests compare this text exactly with the
    // logged command.
    return script_ + " " + Out(name) + (rest.empty() ? "" : " " + rest);
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
  std::string UserPath(const std::string& path) const {
    // Appended as text, because the path operator / would drop the base when path starts with "/".
    // UserPath("") is the user's directory without a trailing slash.
    return (dir_ / "root" / "alice").string() + path;
  }

  // Lines starting with "arg=" become arguments in order, so a bare "arg=" is an empty argument.
  // Other lines are split at the first "=", so "FILE=/a=b" gives FILE the value "/a=b". A missing
  // file gives an empty record.
  Record Read(const std::string& name) const {
    Record r;
    std::ifstream in(Out(name));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (line.compare(0, 4, "arg=") == 0) {
        r.args.push_back(line.substr(4));
      } else if (eq != std::string::npos) {
        r.env[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return r;
  }
  bool Exists(const std::string& name) const { return fs::exists(Out(name)); }

  // Runs the save event on path with an action that counts its calls.
  Error Save(const std::string& path, int* calls, Error action_error = {}) {
    // The event is named without prefix, while the command keys are "before_save" and
    // "after_save". The empty string is the destination, which a save does not have.
    return runner_.RunHook(
        [&] {
          ++*calls;
          return action_error;
        },
        "save", path, "", user_);
  }

  fs::path dir_;
  std::string script_;
  users::User user_;
  std::shared_ptr<settings::Settings> settings_;
  Runner runner_;
  log::Capture log_;
};

TEST_F(RunnerTest, DisabledRunsOnlyTheAction) {
  SetCommands("before_save", {RecordLine("b")});
  SetCommands("after_save", {RecordLine("a")});
  runner_.Enabled = false;
  int calls = 0;
  EXPECT_TRUE(Save("/f.txt", &calls).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Exists("b"));
  EXPECT_FALSE(Exists("a"));
  EXPECT_THAT(log_.Messages(), IsEmpty());
}

TEST_F(RunnerTest, NoEntryOrNoSettingsRunsOnlyTheAction) {
  // A command under another event's key; were it picked up for the save, its failure would stop
  // the action.
  SetCommands("before_copy", {"false"});
  int calls = 0;
  EXPECT_TRUE(Save("/f.txt", &calls).ok());
  runner_.Settings = nullptr;
  EXPECT_TRUE(Save("/f.txt", &calls).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(log_.Messages(), IsEmpty());
}

TEST_F(RunnerTest, BeforeAndAfterWithTheirTriggers) {
  SetCommands("before_save", {RecordLine("b1", "one"), RecordLine("b2")});
  SetCommands("after_save", {RecordLine("a1")});
  int calls = 0;
  ASSERT_TRUE(Save("/dir/f.txt", &calls).ok());
  EXPECT_EQ(calls, 1);
  const Record b1 = Read("b1"), b2 = Read("b2"), a1 = Read("a1");
  EXPECT_THAT(b1.args, ElementsAre("one"));
  // Comparing the whole map shows that an empty destination still yields a variable: the user's
  // own directory, not an empty text.
  const std::map<std::string, std::string> want = {
      {"FILE", UserPath("/dir/f.txt")}, {"SCOPE", "/alice"},
      {"TRIGGER", "before_save"},       {"USERNAME", "alice"},
      {"DESTINATION", UserPath("")},
  };
  EXPECT_EQ(b1.env, want);
  EXPECT_EQ(b2.env.at("TRIGGER"), "before_save");
  EXPECT_EQ(a1.env.at("TRIGGER"), "after_save");
  EXPECT_THAT(log_.Messages(), ElementsAre("Blocking Command: \"" + RecordLine("b1", "one") + "\"",
                                           "Blocking Command: \"" + RecordLine("b2") + "\"",
                                           "Blocking Command: \"" + RecordLine("a1") + "\""));
}

TEST_F(RunnerTest, DestinationIsAFullPath) {
  SetCommands("before_rename", {RecordLine("r", "$DESTINATION")});
  ASSERT_TRUE(runner_.RunHook([] { return Error(); }, "rename", "/a", "/b/c", user_).ok());
  const Record r = Read("r");
  // The same full path must arrive both ways, expanded in the argument and set in the environment.
  EXPECT_THAT(r.args, ElementsAre(UserPath("/b/c")));
  EXPECT_EQ(r.env.at("DESTINATION"), UserPath("/b/c"));
  EXPECT_EQ(r.env.at("TRIGGER"), "before_rename");
}

TEST_F(RunnerTest, FailingBeforeCommandVetoesTheEvent) {
  SetCommands("before_save", {"false", RecordLine("b2")});
  SetCommands("after_save", {RecordLine("a")});
  int calls = 0;
  const Error err = Save("/f.txt", &calls);
  // The first failure ends the list, so b2 is not started, the action is not called and the after
  // commands are skipped.
  EXPECT_THAT(err.message(), HasSubstr("exit status 1"));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Exists("b2"));
  EXPECT_FALSE(Exists("a"));
}

TEST_F(RunnerTest, FailingActionPreventsAfterCommands) {
  SetCommands("before_save", {RecordLine("b")});
  SetCommands("after_save", {RecordLine("a1"), RecordLine("a2")});
  const Error failure = Error::New("disk full");
  int calls = 0;
  // The action's error comes back as it was, not wrapped. The before command has already run by
  // then.
  EXPECT_TRUE(Save("/f.txt", &calls, failure) == failure);
  EXPECT_TRUE(Exists("b"));
  EXPECT_FALSE(Exists("a1"));
  EXPECT_FALSE(Exists("a2"));
}

TEST_F(RunnerTest, FailingAfterCommandIsReturned) {
  SetCommands("after_save", {"false", RecordLine("a2")});
  int calls = 0;
  EXPECT_EQ(Save("/f.txt", &calls).message(), "false: exit status 1");
  // An after command fails too late to stop the event: the caller gets an error although the
  // action has been carried out.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Exists("a2"));
}

TEST_F(RunnerTest, CommandLineErrorsAreFailures) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"echo 'open", "error parsing command: EOF found when expecting closing quote."},
      {"   ", "no command contained in '   '"},
      {"quenlow-no-such-program",
       "\"quenlow-no-such-program\": executable file not found in $PATH"},
      {"quenlow-no-such-program &",
       "\"quenlow-no-such-program\": executable file not found in $PATH"},
      // A reference in the program word is searched for as written.
      {"$QUENLOW_RUNNER_PROG x", "\"$QUENLOW_RUNNER_PROG\": executable file not found in $PATH"},
  };
  ::setenv("QUENLOW_RUNNER_PROG", "true", 1);
  // The variable names an existing program, so expanding it in the program word would make the
  // command succeed and the case fail. The line ending in "&" shows that a missing program is
  // reported to the caller even for a background command.
  for (const Case& c : cases) {
    SetCommands("before_save", {c.line});
    int calls = 0;
    EXPECT_EQ(Save("/f.txt", &calls).message(), c.want) << c.line;
    EXPECT_EQ(calls, 0);
  }
  ::unsetenv("QUENLOW_RUNNER_PROG");
  // These errors arise before a command is started, so not even a start message is logged.
  EXPECT_THAT(log_.Messages(), IsEmpty());
}

TEST_F(RunnerTest, ArgumentsAreExpandedAsWholeWords) {
  ::setenv("QUENLOW_RUNNER_VAR", "v w", 1);
  ::unsetenv("QUENLOW_RUNNER_UNSET");
  // Expansion happens after splitting into words: "v w" stays one argument. Unlike in a shell,
  // single quotes do not prevent it, and a lone unset variable becomes an empty argument instead
  // of vanishing.
  SetCommands("before_save", {RecordLine("r",
                                         "$FILE x${USERNAME}y '$SCOPE' $TRIGGER "
                                         "$QUENLOW_RUNNER_VAR a${QUENLOW_RUNNER_UNSET}b "
                                         "$QUENLOW_RUNNER_UNSET")});
  int calls = 0;
  ASSERT_TRUE(Save("/dir with blanks/a b.txt", &calls).ok());
  ::unsetenv("QUENLOW_RUNNER_VAR");
  EXPECT_THAT(Read("r").args, ElementsAre(UserPath("/dir with blanks/a b.txt"), "xalicey", "/alice",
                                          "before_save", "v w", "ab", ""));
}

TEST_F(RunnerTest, HookVariablesOverrideInheritedOnes) {
  ::setenv("FILE", "inherited", 1);
  ::setenv("QUENLOW_RUNNER_INHERITED", "kept", 1);
  // FILE is also set in the test's own environment, where the hook's value must win; the other
  // variable must pass through untouched.
  SetCommands("before_save", {RecordLine("r", "$QUENLOW_RUNNER_INHERITED")});
  int calls = 0;
  ASSERT_TRUE(Save("/f", &calls).ok());
  ::unsetenv("FILE");
  ::unsetenv("QUENLOW_RUNNER_INHERITED");
  const Record r = Read("r");
  EXPECT_EQ(r.env.at("FILE"), UserPath("/f"));
  EXPECT_THAT(r.args, ElementsAre("kept"));
}

TEST_F(RunnerTest, Ampersands) {
  // Only an "&" that is the very last character sends a command to the background. In "x &\t" a
  // tab follows, so the "&" is an ordinary argument and the command blocks; in the last case just
  // the final "&" is removed and the quoted one stays.
  struct Case {
    std::string rest;  // after the record line
    bool blocking;
    std::vector<std::string> args;
  } cases[] = {
      {"x &", false, {"x"}},
      {"x&", false, {"x"}},
      {"x &\t", true, {"x", "&"}},
      {"x \"&\"&", false, {"x", "&"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate output file for each case, so an earlier result cannot satisfy a later wait.
    const std::string name = "amp" + std::to_string(n++);
    const std::string line = RecordLine(name) + " " + c.rest;
    SetCommands("before_save", {line});
    log::Capture log;
    int calls = 0;
    ASSERT_TRUE(Save("/f", &calls).ok()) << line;
    // RunHook may return before a background command has written its file.
    ASSERT_TRUE(Eventually([&] { return Exists(name); })) << line;
    EXPECT_THAT(Read(name).args, ::testing::ElementsAreArray(c.args)) << line;
    // The log shows the parsed words joined by blanks, so the quotes are gone: the last case ends
    // in "x &".
    const std::string text = RecordLine(name) + " " + fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_THAT(log.Messages(),
                ElementsAre((c.blocking ? "Blocking Command: \"" : "Nonblocking Command: \"") +
                            text + "\""))
        << line;
  }
}

TEST_F(RunnerTest, NonblockingFailureIsLogged) {
  SetCommands("before_save", {"false &", RecordLine("b2")});
  int calls = 0;
  ASSERT_TRUE(Save("/f", &calls).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Exists("b2"));
  const std::string want = "Nonblocking Command \"false\" failed: false: exit status 1";
  // The failure is logged only once the background process has ended, possibly after Save
  // returned, so the test polls and accepts the message at any position.
  ASSERT_TRUE(Eventually([&] {
    auto m = log_.Messages();
    return std::find(m.begin(), m.end(), want) != m.end();
  }));
  EXPECT_EQ(log_.Messages().front(), "Nonblocking Command: \"false\"");
}

TEST_F(RunnerTest, ShellPrefixGetsTheLineUnexpanded) {
  settings_->Shell = std::vector<std::string>{"/bin/sh", "-c"};
  const std::string out = Out("sh");
  // Quotes and redirection work only if a shell gets the line whole. With no argument after it,
  // "$0" is the shell's own name, so an extra argument would show up in the output.
  const std::string line = "printf '%s|%s|%s' \"$FILE\" \"$TRIGGER\" \"$0\" > " + out;
  // The second line needs the shell for its ";", yet the runner still takes off the final "&", as
  // the logged text below shows.
  SetCommands("after_save", {line, "sleep 0; " + RecordLine("bg") + " &"});
  int calls = 0;
  ASSERT_TRUE(Save("/a b.txt", &calls).ok());
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, UserPath("/a b.txt") + "|after_save|/bin/sh");
  ASSERT_TRUE(Eventually([&] { return Exists("bg"); }));
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Blocking Command: \"/bin/sh -c " + line + "\"",
                          "Nonblocking Command: \"/bin/sh -c sleep 0; " + RecordLine("bg") + "\""));
}

}  // namespace
}  // namespace quenlow::runner
