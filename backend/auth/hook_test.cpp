// Hook login with real hook programs: small shell scripts written by each test.
#include "backend/auth/hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "backend/auth/login_test_util.h"
#include "backend/errors/errors.h"
#include "platform/fs/fs_test_util.h"
#include "platform/fs/os_fs.h"
#include "platform/log/log.h"
#include "platform/proc/lookpath.h"
#include "platform/proc/process.h"

namespace quenlow::auth {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::IsRefusal;
using testing::LoginRequest;
using testing::MemUsers;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Values = std::map<std::string, std::string>;

// A file that cannot be opened reads as "", the same as an empty one, so a hook that never wrote
// its report shows up as a text mismatch in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temporary directory, with the server root and the hook scripts side by
// side, and an empty in-memory user store. Tests log in through Login and then inspect the store's
// back end directly.
class HookLoginTest : public ::testing::Test {
 protected:
  HookLoginTest() {
    root_ = tmp_.path() + "/root";
    bin_ = tmp_.path() + "/bin";
    mkdir(root_.c_str(), 0755);
    mkdir(bin_.c_str(), 0755);
    // The raw pointer is taken before the move: store_ owns the back end from then on, and back_
    // only looks into it, to read stored records and the list of writes.
    auto back = std::make_unique<MemUsers>();
    back_ = back.get();
    store_ = users::NewStorage(std::move(back));

    config_.Server.Root = root_;
    // With these settings a new user's home is made from his name: "newbie" gets the scope
    // /users/newbie, which lies at root_/users/newbie on disk.
    config_.Server.CreateUserDir = true;
    config_.Server.UserHomeBasePath = "/users";
    settings::UserDefaults& d = config_.UserDefaults;
    d.Locale = "fr";
    d.ViewMode = "list";
    d.SingleClick = true;
    d.Sorting = {"size", true};
    d.Perm.Create = true;
    d.Perm.Download = true;
    d.Commands = std::vector<std::string>{"ls", "du"};
    d.HideDotfiles = true;
    // Not taken over by hook-created users.
    d.DarkMode = true;
    d.DateFormat = true;
    d.DisableSettings = true;
    // One rule is enough to show that a new user's empty rule list does not come from the
    // defaults.
    d.Rules = std::vector<rules::Rule>{rules::Rule{}};
  }

  // Writes an executable shell script and returns its path.
  std::string Script(const std::string& body) {
    // The counter is shared with Printing, so no two files of a test collide: a first call of
    // Printing writes out1 and then hook2.
    const std::string path = bin_ + "/hook" + std::to_string(++scripts_);
    // The stream is a temporary, so the file is closed at the end of this statement. Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  // A hook that writes exactly output (kept in a file beside it) and exits with status.
  std::string Printing(const std::string& output, int status = 0) {
    // Going through a file and cat keeps the bytes exact: carriage returns, tabs and a missing
    // last line end reach the parser without any shell quoting.
    const std::string data = bin_ + "/out" + std::to_string(++scripts_);
    std::ofstream(data, std::ios::binary) << output;
    return Script("cat '" + data + "'\nexit " + std::to_string(status) + "\n");
  }

  // Uses a new record per login, so Fields of an earlier run cannot leak into this one. The
  // command is cut at spaces, so the path of the temporary directory must not contain one.
  Result<users::User> Login(const std::string& command, std::optional<std::string> body) {
    HookAuth method;
    method.Command = command;
    web::Request r = LoginRequest(std::move(body));
    return method.Auth(r, *store_, config_);
  }

  // Nothing is escaped, so name and password must not contain quotes, backslashes or control
  // characters.
  static std::string Body(const std::string& name, const std::string& password) {
    return R"({"username":")" + name + R"(","password":")" + password + R"("})";
  }

  // An existing user whose record differs from what GetUser would build.
  users::User& AddBob() {
    // Add returns a reference to the stored record itself, so the changes below take effect in the
    // store without showing up in back_->writes.
    users::User& bob = back_->Add("bob", "bob pw");
    bob.Scope = "/bob";
    bob.DarkMode = true;
    bob.DateFormat = true;
    bob.DisableSettings = true;
    bob.Perm.Create = true;
    rules::Rule deny;
    deny.Path = "/secret";
    rules::Rule allow;
    allow.Allow = true;
    allow.Path = "/secret/open";
    bob.Rules = std::vector<rules::Rule>{deny, allow};
    return bob;
  }

  fs::testing::TempDir tmp_;
  std::string root_;
  std::string bin_;
  int scripts_ = 0;
  MemUsers* back_;
  std::unique_ptr<users::Storage> store_;
  settings::Settings config_;
};

TEST_F(HookLoginTest, AuthCreatesANewUserFromTheDefaults) {
  // Must be in place before the login, since the line about the home directory is logged while the
  // user is being created.
  log::Capture log;
  const std::string password = "new pass";
  Result<users::User> user = Login(Printing("hook.action=auth\n"), Body("newbie", password));
  ASSERT_TRUE(user.ok()) << user.error().message();

  EXPECT_EQ(user->ID, 1u);
  EXPECT_EQ(user->Username, "newbie");
  EXPECT_EQ(user->Scope, "/users/newbie");
  EXPECT_EQ(user->Locale, "fr");
  EXPECT_EQ(user->ViewMode, "list");
  EXPECT_TRUE(user->SingleClick);
  EXPECT_EQ(user->Sorting, (users::Sorting{"size", true}));
  users::Permissions perm;
  perm.Create = true;
  perm.Download = true;
  EXPECT_EQ(user->Perm, perm);
  EXPECT_EQ(user->Commands, (std::vector<std::string>{"ls", "du"}));
  EXPECT_TRUE(user->HideDotfiles);
  // Not a default: GetUser sets it on the records it builds.
  EXPECT_TRUE(user->LockPassword);
  EXPECT_FALSE(user->DarkMode);
  EXPECT_FALSE(user->DateFormat);
  EXPECT_FALSE(user->DisableSettings);
  // The list must be present and empty, not absent; the JSON check below sees the same difference
  // as [] against null.
  ASSERT_TRUE(user->Rules.has_value());
  EXPECT_THAT(*user->Rules, IsEmpty());

  struct stat st;
  ASSERT_EQ(stat((root_ + "/users/newbie").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The cast gives null both for a missing tree and for one of another kind, so the assertion
  // covers both.
  auto* tree = dynamic_cast<fs::OsFs*>(user->Fs.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->root(), root_ + "/users/newbie");

  EXPECT_THAT(back_->writes, ElementsAre("Save newbie"));
  const users::User& stored = back_->users.at(1);
  // SaveUser hands the typed password to Save in clear. Together with the bcrypt check below, this
  // shows that the returned record carries the hash too, not the clear text.
  EXPECT_EQ(stored.Password, user->Password);
  EXPECT_TRUE(stored.LockPassword);
  EXPECT_EQ(stored.Scope, "/users/newbie");
  Result<std::string> stored_json = json::Encode(stored);
  ASSERT_TRUE(stored_json.ok());
  EXPECT_THAT(*stored_json, HasSubstr(R"("rules":[])"));
  // The stored password is a bcrypt hash of the typed one, as Python's crypt (libxcrypt) sees it.
  proc::Command python;
  // Hashing the password with the stored hash as salt gives that same hash only if the password
  // matches. The comparison is the exit status: equal is False, thus 0 and a successful run;
  // different is True, thus 1 and an error.
  python.program = "python3";
  python.args = {
      "-W",     "ignore",
      "-c",     "import crypt, sys; sys.exit(crypt.crypt(sys.argv[1], sys.argv[2]) != sys.argv[2])",
      password, stored.Password};
  Result<proc::Output> check = proc::Run(python);
  EXPECT_TRUE(check.ok()) << check.error().message();
  EXPECT_EQ(stored.Password.substr(0, 4), "$2a$");

  std::vector<std::string> lines = log.Messages();
  EXPECT_THAT(lines, ::testing::Contains("user: newbie, home dir: [/users/newbie]."));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(password)));
}

// A rebuild happens when Fields holds more than one value or the typed password does not match.
// "hook.action" itself counts as one, so a single user field makes two; an unknown name is dropped
// by GetValues and leaves the count at one.
TEST_F(HookLoginTest, AuthForAnExistingUser) {
  const struct {
    const char* name;
    std::string output;
    const char* password;
    bool stored_admin;
    bool rebuilt;
  } cases[] = {
      {"matching password", "hook.action=auth\n", "bob pw", false, false},
      {"different password", "hook.action=auth\n", "other pw", false, true},
      {"two fields", "hook.action=auth\nuser.perm.admin=true\n", "bob pw", false, true},
      {"two fields, admin", "hook.action=auth\nuser.perm.admin=false\n", "bob pw", true, true},
      {"unknown field does not count", "hook.action=auth\nuser.unknown=x\n", "bob pw", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    back_->users.clear();
    // The counter goes back as well, so that in each case admin gets ID 1 and bob ID 2.
    back_->counter = 0;
    back_->writes.clear();
    back_->Add("admin", "x");
    users::User& bob = AddBob();
    bob.Perm.Admin = c.stored_admin;
    // A copy, because bob refers to the stored record, which the login may overwrite.
    const users::User before = bob;

    Result<users::User> user = Login(Printing(c.output), Body("bob", c.password));
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->ID, 2u);
    const users::User& stored = back_->users.at(2);
    // Whatever happens, the stored password stays the one he had.
    EXPECT_EQ(stored.Password, before.Password);
    EXPECT_EQ(user->Password, before.Password);
    auto* tree = dynamic_cast<fs::OsFs*>(user->Fs.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->root(), root_ + "/bob");
    if (!c.rebuilt) {
      EXPECT_THAT(back_->writes, IsEmpty());
      // Only the returned record has a file tree, so it is removed before comparing. The rest must
      // be equal, LockPassword included, since GetUser was not run.
      users::User got = *user;
      got.Fs = nullptr;
      EXPECT_EQ(got, before);
      continue;
    }
    EXPECT_THAT(back_->writes, ElementsAre("Update bob"));
    EXPECT_TRUE(user->LockPassword);
    // His rules, deny rules first of all, and the preferences the rebuild does not carry stay.
    EXPECT_EQ(user->Rules, before.Rules);
    EXPECT_EQ(stored.Rules, before.Rules);
    EXPECT_TRUE(user->DarkMode);
    EXPECT_TRUE(user->DateFormat);
    EXPECT_TRUE(user->DisableSettings);
    EXPECT_EQ(user->Scope, "/bob");
    // The hook's field values are not applied; each permission is its own or the admin flag.
    const bool a = c.stored_admin;
    const users::Permissions& p = user->Perm;
    EXPECT_EQ(p.Admin, a);
    EXPECT_TRUE(p.Create);
    for (bool flag : {p.Execute, p.Rename, p.Modify, p.Delete, p.Share, p.Download}) {
      EXPECT_EQ(flag, a);
    }
    users::User got = *user;
    got.Fs = nullptr;
    EXPECT_EQ(stored, got);
  }
}

// An action is compared exactly after trimming, and an absent one is treated as "", which gives
// the message "invalid hook action: " with nothing after it.
TEST_F(HookLoginTest, Actions) {
  enum Want { kBob, kRefused, kInvalid };
  const struct {
    const char* name;
    std::string output;
    const char* user;
    const char* password;
    Want want;
    const char* invalid = "";
  } cases[] = {
      {"pass", "hook.action=pass\n", "bob", "bob pw", kBob},
      {"pass, blanks around", "  hook.action = pass \t\n", "bob", "bob pw", kBob},
      {"pass, CRLF", "user.locale=de\r\nhook.action=pass\r\n", "bob", "bob pw", kBob},
      {"pass, wrong password", "hook.action=pass\n", "bob", "bob", kRefused},
      {"pass, unknown user", "hook.action=pass\n", "carol", "bob pw", kRefused},
      {"block", "hook.action=block\n", "bob", "bob pw", kRefused},
      {"later line wins", "hook.action=block\nhook.action=pass\n", "bob", "bob pw", kBob},
      {"capital A", "hook.action=Auth\n", "bob", "bob pw", kInvalid, "Auth"},
      {"missing", "user.perm.admin=true\n", "bob", "bob pw", kInvalid, ""},
      {"no output", "", "bob", "bob pw", kInvalid, ""},
      {"name of another case", "Hook.Action=pass\n", "bob", "bob pw", kInvalid, ""},
      {"CR alone is no line end", "hook.action=pass\rx\n", "bob", "bob pw", kInvalid, "pass\rx"},
  };
  // One bob serves all the cases, since none of them may write to the store; the checks after the
  // loop confirm it.
  AddBob();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<users::User> user = Login(Printing(c.output), Body(c.user, c.password));
    switch (c.want) {
      case kBob:
        ASSERT_TRUE(user.ok()) << user.error().message();
        EXPECT_EQ(user->Username, "bob");
        // "pass" returns the stored record as it is; one that had gone through GetUser would have
        // LockPassword set.
        EXPECT_FALSE(user->LockPassword);
        break;
      case kRefused:
        ASSERT_FALSE(user.ok());
        EXPECT_TRUE(IsRefusal(user.error())) << user.error().message();
        break;
      case kInvalid:
        ASSERT_FALSE(user.ok());
        EXPECT_EQ(user.error().message(), std::string("invalid hook action: ") + c.invalid);
        break;
    }
  }
  EXPECT_THAT(back_->writes, IsEmpty());
  EXPECT_EQ(back_->users.size(), 1u);
}

TEST_F(HookLoginTest, BadBodiesNeverRunTheHook) {
  const std::string marker = tmp_.path() + "/ran";
  // The store is empty, so even a hook that ran and answered "pass" would end in a refusal. Only
  // the marker file tells whether it ran.
  const std::string hook = Script("touch '" + marker + "'\necho hook.action=pass\n");
  for (std::optional<std::string> body :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("bob:bob pw"), std::optional<std::string>("[]"),
        std::optional<std::string>(R"({"username":["bob"]})")}) {
    SCOPED_TRACE(body.value_or("<none>"));
    Result<users::User> user = Login(hook, body);
    ASSERT_FALSE(user.ok());
    EXPECT_TRUE(IsRefusal(user.error()));
  }
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);
}

TEST_F(HookLoginTest, FailedRunsFailTheLogin) {
  log::Capture log;
  const std::string password = "se cret";
  // The script asks for "auth" and prints the password on both outputs before failing. RunCommand
  // returns the error of Wait before it reads any output, so neither the action nor the password
  // may have an effect.
  const std::string exit2 =
      Script("echo hook.action=auth\necho \"$PASSWORD\" >&2\necho \"$PASSWORD\"\nexit 2\n");
  Result<users::User> user = Login(exit2, Body("newbie", password));
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().message(), exit2 + ": exit status 2");

  // The space splits this into the program bin_/missing and the argument "arg".
  user = Login(bin_ + "/missing arg", Body("newbie", password));
  ASSERT_FALSE(user.ok());
  EXPECT_THAT(user.error().message(), HasSubstr("missing"));

  // The program word is taken as written, never expanded.
  setenv("QUENLOW_TEST_HOOK", exit2.c_str(), 1);
  user = Login("$QUENLOW_TEST_HOOK", Body("newbie", password));
  unsetenv("QUENLOW_TEST_HOOK");
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(Is(user.error(), proc::ErrNotFound)) << user.error().message();
  EXPECT_THAT(user.error().message(), HasSubstr("$QUENLOW_TEST_HOOK"));

  // Cutting an empty command still gives one empty word, so there is a first word to take as the
  // program, and the login fails with an error.
  user = Login("", Body("newbie", password));
  ASSERT_FALSE(user.ok());

  HookAuth slow;
  // With exec, sleep replaces the shell, so the process killed at the timeout is the sleeping one
  // and no child is left holding the output open.
  slow.Command = Script("echo hook.action=auth\nexec sleep 30\n");
  slow.Timeout = std::chrono::milliseconds(200);
  web::Request r = LoginRequest(Body("newbie", password));
  user = slow.Auth(r, *store_, config_);
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(Is(user.error(), proc::ErrTimedOut)) << user.error().message();

  // Several of these hooks had already printed "auth" when they failed, yet nobody was created.
  EXPECT_TRUE(back_->users.empty());
  for (const std::string& line : log.Messages()) EXPECT_THAT(line, Not(HasSubstr(password)));
}

TEST_F(HookLoginTest, ArgumentsAndEnvironment) {
  const std::string report = tmp_.path() + "/report";
  // The report goes to a file because standard output is the hook's answer. The brackets make
  // empty arguments and outer blanks visible, and cat ends at once because standard input is
  // empty.
  const std::string hook = Script(
      "{\n"
      "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
      "  printf 'env [%s] [%s] [%s]\\n' \"$USERNAME\" \"$PASSWORD\" \"$QUENLOW_TEST_VAR\"\n"
      "  printf 'stdin [%s]\\n' \"$(cat)\"\n"
      "} > '" +
      report +
      "'\n"
      "echo hook.action=block\n");
  setenv("QUENLOW_TEST_VAR", "from env", 1);
  // Inherited values under the same names show that the typed credentials win, both in the
  // arguments and in the hook's environment.
  setenv("USERNAME", "inherited", 1);
  setenv("PASSWORD", "inherited", 1);
  unsetenv("QUENLOW_TEST_UNSET");
  // The $ names inside the password must arrive literally: expanded values are not expanded again,
  // nor cut at their blanks.
  const std::string password = "  two  blanks $HOME ${USERNAME} ";
  Result<users::User> user =
      Login(hook + " a  b $USERNAME ${PASSWORD} x$QUENLOW_TEST_VAR.y [$QUENLOW_TEST_UNSET] t\tu",
            Body("bob", password));
  // Cleared before the first assertion, since a failing ASSERT returns at once and would leave the
  // variables to later tests.
  unsetenv("QUENLOW_TEST_VAR");
  unsetenv("USERNAME");
  unsetenv("PASSWORD");
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(IsRefusal(user.error()));
  // The two spaces after the hook path's "a" give the empty second argument, the name in
  // x$QUENLOW_TEST_VAR.y ends at the dot, the unset variable leaves "[]" (printed as "[[]]"), and
  // a tab does not separate words.
  EXPECT_EQ(ReadFile(report), "[a]\n[]\n[b]\n[bob]\n[" + password +
                                  "]\n[xfrom env.y]\n[[]]\n[t\tu]\n"
                                  "env [bob] [" +
                                  password +
                                  "] [from env]\n"
                                  "stdin []\n");
}

TEST(HookFieldsTest, GetValues) {
  const struct {
    const char* name;
    std::string output;
    Values want;
  } cases[] = {
      {"plain",
       "hook.action=auth\nuser.scope=/x\n",
       {{"hook.action", "auth"}, {"user.scope", "/x"}}},
      {"blanks trimmed", " user.locale \t=  de DE \n", {{"user.locale", "de DE"}}},
      {"CRLF",
       "hook.action=pass\r\nuser.viewMode=list\r\n",
       {{"hook.action", "pass"}, {"user.viewMode", "list"}}},
      {"first = splits", "user.commands=a=b c\n", {{"user.commands", "a=b c"}}},
      {"empty value kept", "user.scope=\n", {{"user.scope", ""}}},
      {"unknown and bare lines ignored", "user.unknown=x\nhello\n=x\nuser.perm.admin\n", {}},
      {"case matters", "User.Scope=/x\n", {}},
      {"later wins, no final line end",
       "user.perm.share=true\nuser.perm.share=false",
       {{"user.perm.share", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookAuth h;
    // A value from an earlier run must vanish even when the new output sets nothing, as in the
    // case that expects an empty map.
    h.Fields.Values["user.locale"] = "stale";
    h.GetValues(c.output);
    EXPECT_EQ(Values(h.Fields.Values.begin(), h.Fields.Values.end()), c.want);
  }
}

TEST(HookFieldsTest, NamesAndReaders) {
  hookFields f;
  EXPECT_EQ(validHookFields.size(), 17u);
  for (std::string_view name : validHookFields) EXPECT_TRUE(f.IsValid(name)) << name;
  // The empty name also guards the table: an array with fewer initialisers than its size is filled
  // up with empty names, which would then count as valid. " hook.action" fails because the
  // trimming is done by GetValues, not here.
  for (const char* name : {"", "hook", "user.perm", "user.perm.Admin", "user.password",
                           "user.username", "user.id", "user.lockPassword", " hook.action"}) {
    EXPECT_FALSE(f.IsValid(name)) << name;
  }

  f.Values = {{"s", ""}, {"t", "true"}, {"T", "True"}, {"a", "x  y"}, {"blank", "  "}};
  EXPECT_EQ(f.GetString("s", "def"), "");
  EXPECT_EQ(f.GetString("absent", "def"), "def");
  EXPECT_TRUE(f.GetBoolean("t", false));
  // A present value beats the default: "True" is not exactly "true", so the result is false
  // although the default is true.
  EXPECT_FALSE(f.GetBoolean("T", true));
  EXPECT_FALSE(f.GetBoolean("s", true));
  EXPECT_TRUE(f.GetBoolean("absent", true));
  const std::vector<std::string> def = {"d"};
  // Two blanks in "x  y" are two cuts, hence the empty middle piece; a value of blanks only falls
  // back to the default instead.
  EXPECT_EQ(f.GetArray("a", def), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(f.GetArray("blank", def), def);
  EXPECT_EQ(f.GetArray("s", def), def);
  EXPECT_EQ(f.GetArray("absent", def), def);
}

TEST_F(HookLoginTest, HomeDirectoryFailure) {
  // A plain file where a parent directory is needed makes the creation fail whatever rights the
  // test runs with.
  std::ofstream(root_ + "/blocked") << "a file";
  config_.UserDefaults.Scope = "/blocked/home";
  Result<users::User> user = Login(Printing("hook.action=auth\n"), Body("newbie", "pw"));
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().message(), "user: failed to mkdir user home dir: []");
  // The message leaves the reason out; the system error must still be reachable as the wrapped
  // cause.
  EXPECT_NE(user.error().ChainErrno(), 0);
  EXPECT_TRUE(back_->users.empty());
}

TEST_F(HookLoginTest, ANewUserTakesNobodysNameOrHome) {
  users::User& victim = back_->Add("victim", "pw");
  victim.Scope = "/users/victim";
  // Without their dots the first three names all read "victim", whose home is already taken; the
  // last is a reserved name.
  for (const char* name : {"vic..tim", "victim..", "..victim", "publicUser"}) {
    Result<users::User> user = Login(Printing("hook.action=auth\n"), Body(name, "pw"));
    EXPECT_FALSE(user.ok()) << name;
  }
  EXPECT_THAT(back_->writes, IsEmpty());
  EXPECT_EQ(back_->users.size(), 1u);
}

TEST_F(HookLoginTest, StoreFailures) {
  const Error broken = Error::New("disk on fire");
  // Bob is not in the store, but the lookup fails with something other than ErrNotExist. SaveUser
  // must pass that error on unchanged and not take it for a first login.
  back_->fail = broken;
  Result<users::User> user = Login(Printing("hook.action=auth\n"), Body("bob", "pw"));
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), broken);
  EXPECT_THAT(back_->writes, IsEmpty());
}

}  // namespace
}  // namespace quenlow::auth
