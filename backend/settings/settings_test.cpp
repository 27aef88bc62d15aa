/*
 * Checks the JSON form of the settings records, decoding over values already set, the base URL
 * clean-up, and how user defaults are laid over an existing user. The JSON tests compare encoded
 * text exactly, so member order, null against [] and left-out members are all pinned. The Apply
 * test compares whole user records, so a field that is wrongly changed or missed makes it fail.
 */
#include "backend/settings/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backend/settings/config.h"

namespace quenlow::settings {
namespace {

// Used twice in ZeroSettingsJson, because "perm" and "permissions" are separate members of the
// same shape.
constexpr char kPermsFalse[] =
    R"({"admin":false,"execute":false,"create":false,"rename":false,"modify":false,)"
    R"("delete":false,"share":false,"download":false})";

// Absent lists and maps appear as null, while zero numbers, false and empty strings are still
// written. Three members do not appear at all while empty or false: the top-level "users", and
// "disableSettings" and "commands" inside "userDefaults". FilledJsonForm shows them once set.
std::string ZeroSettingsJson() {
  return std::string(R"({"commands":null,"shell":null,"rules":null,"server":{)") +
         R"("indexingInterval":0,"numImageProcessors":0,"socket":"","tlsKey":"","tlsCert":"",)" +
         R"("enableThumbnails":false,"resizePreview":false,"enableExec":false,)" +
         R"("typeDetectionByHeader":false,"authHook":"","port":0,"baseURL":"","address":"",)" +
         R"("log":"","database":"","root":"","userHomeBasePath":"","createUserDir":false},)" +
         R"("auth":{"tokenExpirationTime":"","recaptcha":{"host":"","key":"","secret":""},)" +
         R"("header":"","method":"","command":"","signup":false,"shell":"","adminUsername":"",)" +
         R"("adminPassword":"","key":""},"frontend":{"name":"","disableExternal":false,)" +
         R"("disableUsedPercentage":false,"files":"","color":""},"userDefaults":{)" +
         R"("darkMode":false,"lockPassword":false,"scope":"","locale":"","viewMode":"",)" +
         R"("singleClick":false,"rules":null,"sorting":{"by":"","asc":false},"perm":)" +
         kPermsFalse + R"(,"permissions":)" + kPermsFalse +
         R"(,"hideDotfiles":false,"dateFormat":false}})";
}

TEST(SettingsTest, ZeroJsonForm) {
  EXPECT_EQ(*json::Encode(Settings{}), ZeroSettingsJson());
  // The process-wide value starts zero.
  EXPECT_EQ(Config, Settings{});
}

TEST(SettingsTest, FilledJsonForm) {
  Settings s;
  // One list of each kind, filled, empty and null, which must encode differently. The keys are
  // given out of order, yet the output starts with "after_copy" because std::map sorts them.
  s.Commands = std::map<std::string, json::List<std::string>>{
      {"before_save", std::vector<std::string>{"echo <&>"}},
      {"after_copy", std::vector<std::string>{}},
      {"after_save", std::nullopt},
  };
  s.Shell = std::vector<std::string>{"sh", "-c"};
  s.Rules = std::vector<rules::Rule>{};
  s.Auth.Key = {0xff, 0x00, 0x10};
  s.Users = std::vector<UserDefaults>{};  // empty: left out
  s.UserDefaults.DisableSettings = true;
  s.UserDefaults.Commands = std::vector<std::string>{"ls"};
  s.UserDefaults.Locale = "en";
  std::string got = *json::Encode(s);
  // 131 is the exact length of the expected text, 90 characters in the first piece and 41 in the
  // second; a change to either needs a new count.
  EXPECT_EQ(
      got.substr(0, 131),
      R"({"commands":{"after_copy":[],"after_save":null,"before_save":["echo \u003c\u0026\u003e"]},)"
      R"("shell":["sh","-c"],"rules":[],"server":{)");
  // A three-byte key is four base64 characters.
  EXPECT_NE(got.find(R"("adminPassword":"","key":"/wAQ"},"frontend")"), std::string::npos);
  EXPECT_EQ(got.find(R"("users")"), std::string::npos);
  EXPECT_NE(got.find(R"("userDefaults":{"darkMode":false,"lockPassword":false,)"
                     R"("disableSettings":true,"scope":"","locale":"en",)"),
            std::string::npos);
  EXPECT_NE(got.find(R"("commands":["ls"],"hideDotfiles")"), std::string::npos);

  s.Users = std::vector<UserDefaults>{UserDefaults{}};
  got = *json::Encode(s);
  EXPECT_NE(got.find(R"(,"users":[{"darkMode":false,"lockPassword":false,"scope":"")"),
            std::string::npos);

  Settings back;
  // Decoding into a fresh record must bring everything back, including the null "after_save"
  // beside the empty "after_copy".
  ASSERT_TRUE(json::Decode(got, back).ok());
  EXPECT_EQ(back, s);
}

TEST(SettingsTest, DecodeOntoDefaults) {
  Server server;
  // These stand in for defaults: keys absent from the JSON must leave them alone.
  server.Port = 8080;
  server.NumImageProcessors = 1;
  // The key "baseurl" still reaches BaseURL, so a difference in case does not matter. 4294967295
  // is the largest uint32, and one more fails below.
  ASSERT_TRUE(
      json::Decode(R"({"root":"/srv","baseurl":"/app/","indexingInterval":4294967295})", server)
          .ok());
  EXPECT_EQ(server.Port, 8080);
  EXPECT_EQ(server.NumImageProcessors, 1);
  EXPECT_EQ(server.Root, "/srv");
  EXPECT_EQ(server.BaseURL, "/app/");
  EXPECT_EQ(server.IndexingInterval, 4294967295u);
  EXPECT_EQ(json::Decode(R"({"indexingInterval":4294967296})", server).message(),
            R"(json: key "indexingInterval": number 4294967296 out of range for uint32)");
  Auth auth;
  // Byte 3, counted from zero, is the space after "not".
  EXPECT_EQ(json::Decode(R"({"key":"not base64!"})", auth).message(),
            R"(json: key "key": illegal base64 data at input byte 3)");
}

TEST(ServerTest, Clean) {
  // Only one slash goes per call, so "/app//" keeps one and "/" becomes empty.
  struct Case {
    std::string in, want;
  } cases[] = {{"/app//", "/app/"}, {"/app", "/app"}, {"/app/", "/app"}, {"/", ""}, {"", ""}};
  for (const auto& c : cases) {
    Server s;
    s.BaseURL = c.in;
    s.Clean();
    EXPECT_EQ(s.BaseURL, c.want) << c.in;
  }
}

TEST(UserDefaultsTest, ApplyOverwritesPreferencesOnly) {
  rules::Rule deny;
  deny.Path = "/private";
  UserDefaults d;
  d.DarkMode = true;
  d.LockPassword = true;
  d.DisableSettings = true;
  d.Scope = "";
  d.Locale = "de";
  d.ViewMode = "list";
  d.SingleClick = true;
  d.Rules = std::vector<rules::Rule>{deny};
  d.Sorting = users::Sorting{"size", true};
  d.Perm.Create = true;
  // Set only in Permissions, not in Perm, so want.Perm.Admin staying false shows that Apply takes
  // the user's flags from Perm.
  d.Permissions.Admin = true;
  d.Commands = std::vector<std::string>{"ls"};
  d.HideDotfiles = true;
  d.DateFormat = true;

  users::User u;
  u.ID = 4;
  u.Username = "ann";
  u.Password = "hash";
  u.Scope = "/users/ann";
  u.LockPassword = false;
  u.Perm.Admin = true;
  u.Perm.Delete = true;
  rules::Rule own;
  own.Path = "/own";
  u.Rules = std::vector<rules::Rule>{own};
  ASSERT_TRUE(u.Clean("/srv").ok());
  // Kept from before Apply: the scope changes below, but the user must still hold this same tree.
  auto tree = u.Fs;

  d.Apply(u);
  users::User want;
  want.ID = 4;
  want.Username = "ann";
  want.Password = "hash";
  want.Scope = "";  // an empty default scope empties the user's
  want.Locale = "de";
  want.ViewMode = "list";
  want.DarkMode = true;
  want.DisableSettings = true;
  want.SingleClick = true;
  want.Sorting = users::Sorting{"size", true};
  want.Perm.Create = true;  // all eight flags copied: Admin and Delete are gone
  want.Commands = std::vector<std::string>{"ls"};
  want.HideDotfiles = true;
  want.DateFormat = true;
  want.LockPassword = false;
  want.Rules = std::vector<rules::Rule>{own};
  want.Fs = tree;
  EXPECT_EQ(u, want);

  // The commands are a copy.
  d.Commands->push_back("rm");
  EXPECT_EQ(u.Commands, (std::vector<std::string>{"ls"}));
  // Absent default commands make the user's absent too.
  d.Commands.reset();
  d.Apply(u);
  EXPECT_FALSE(u.Commands.has_value());
}

TEST(SettingsTest, GetRulesReturnsTheListUnchanged) {
  Settings s;
  EXPECT_FALSE(s.GetRules().has_value());
  rules::Rule r;
  r.Path = "/x";
  s.Rules = std::vector<rules::Rule>{r};
  // Comparing addresses proves that GetRules hands back a reference to the member, not a copy.
  EXPECT_EQ(&s.GetRules(), &s.Rules);
}

}  // namespace
}  // namespace quenlow::settings
