// Every record decoded from outside JSON (request bodies, stored records, login bodies) meets
// mutated and hostile JSON: decoding must fail with an error or succeed with a value whose
// encoding decodes back to the same encoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/auth/auth.h"
#include "backend/auth/hook.h"
#include "backend/auth/json.h"
#include "backend/auth/methods.h"
#include "backend/http/settings.h"
#include "backend/http/users.h"
#include "backend/robustness/exercise.h"
#include "backend/settings/settings.h"
#include "backend/share/link.h"
#include "backend/users/user.h"
#include "platform/json/json.h"

namespace quenlow::robustness {
namespace {

// A filled-in record's JSON, so mutations start from every member being present.
template <typename T>
std::string EncodedSeed(const T& value) {
  // A failed encode is recorded as a test failure, but the caller still needs a string, so an
  // empty object stands in and the run goes on.
  Result<std::string> text = json::Encode(value);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string("{}");
}

// Compares two encodings rather than two values, so T needs no equality operator. The input itself
// is not compared, since one value can be written in many ways: spacing, member order, escapes.
// The first encoding is taken as the settled form, and decoding and encoding it once more must
// reproduce it exactly.
template <typename T>
void CheckRecord(const std::string& in) {
  T decoded{};
  Error err = json::Decode(in, decoded);
  if (!err.ok()) {
    EXPECT_FALSE(err.message().empty());
    return;
  }
  Result<std::string> once = json::Encode(decoded);
  // ASSERT returns from this function on failure, so the dereference of once below only happens
  // when it holds a value.
  ASSERT_TRUE(once.ok()) << "decoded but cannot encode: " << once.error().message();
  T again{};
  Error err2 = json::Decode(*once, again);
  ASSERT_TRUE(err2.ok()) << err2.message() << " in " << *once;
  Result<std::string> twice = json::Encode(again);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*once, *twice);
}

// Fills text, list and nested members so that mutations have something to hit in each. It also
// serves as the Data of the modify request in HttpBodies.
users::User SampleUser() {
  users::User u;
  u.ID = 7;
  u.Username = "ann";
  u.Password = "$2a$10$abcdefghijklmnopqrstuv";
  u.Scope = "/ann";
  u.Locale = "en";
  u.Commands = std::vector<std::string>{"ls", "git"};
  // One default rule gives the array an element, so rule objects are decoded too and not just an
  // empty list.
  u.Rules = std::vector<rules::Rule>(1);
  return u;
}

const std::vector<std::string> kJsonSeeds = {
    R"({"a":[1,-2,3.5e10,"x\u00e9",true,null,{"b":{}}]})",
    R"([[[[[]]]],{"":""},"\ud83d\ude00",18446744073709551615,-9223372036854775808])",
};

// Adds the record's default form and its filled form to the generic documents. The mutator can
// splice the head of one seed onto the tail of another, so having both forms also yields mixtures
// of them.
template <typename T>
std::vector<std::string> Seeds(const T& sample) {
  std::vector<std::string> seeds = kJsonSeeds;
  seeds.push_back(EncodedSeed(T{}));
  seeds.push_back(EncodedSeed(sample));
  return seeds;
}

TEST(JsonRecords, UsersUser) {
  Exercise("users::User", 101, Seeds(SampleUser()), CheckRecord<users::User>);
}

TEST(JsonRecords, ShareLinkAndCreateBody) {
  share::Link link;
  link.Hash = "abc";
  link.Path = "/docs";
  link.UserID = 3;
  link.Expire = 1700000000;
  Exercise("share::Link", 102, Seeds(link), CheckRecord<share::Link>);
  share::CreateBody body;
  body.Password = "pw";
  body.Expires = "10";
  body.Unit = "hours";
  Exercise("share::CreateBody", 103, Seeds(body), CheckRecord<share::CreateBody>);
}

TEST(JsonRecords, Settings) {
  settings::Settings s;
  s.Shell = std::vector<std::string>{"/bin/sh", "-c"};
  s.Commands = std::map<std::string, json::List<std::string>>{
      {"after_save", std::vector<std::string>{"echo $FILE"}}};
  s.Rules = std::vector<rules::Rule>(2);
  s.Users = std::vector<settings::UserDefaults>(1);
  Exercise("settings::Settings", 104, Seeds(s), CheckRecord<settings::Settings>);
}

// The request nests a whole user, so mutations reach the user decoding through the enclosing body
// as well as directly in UsersUser.
TEST(JsonRecords, HttpBodies) {
  http::modifyUserRequest req;
  req.What = "user";
  req.Which = std::vector<std::string>{"all"};
  req.Data = SampleUser();
  Exercise("http::modifyUserRequest", 105, Seeds(req), CheckRecord<http::modifyUserRequest>);
  http::settingsData data;
  data.Shell = std::vector<std::string>{"bash", "-c"};
  data.Rules = std::vector<rules::Rule>(1);
  Exercise("http::settingsData", 106, Seeds(data), CheckRecord<http::settingsData>);
}

TEST(JsonRecords, LoginBodies) {
  auth::jsonCred cred;
  cred.Username = "ann";
  cred.Password = "secret";
  cred.ReCaptcha = "token";
  Exercise("auth::jsonCred", 107, Seeds(cred), CheckRecord<auth::jsonCred>);
  auth::hookCred hook;
  hook.Username = "ann";
  hook.Password = "secret";
  Exercise("auth::hookCred", 108, Seeds(hook), CheckRecord<auth::hookCred>);
  auth::ReCaptcha rc{"https://www.google.com", "key", "secret"};
  Exercise("auth::ReCaptcha", 109, Seeds(rc), CheckRecord<auth::ReCaptcha>);
}

// The stored login method records, decoded through the polymorphic codec as the settings store
// does.
TEST(JsonRecords, LoginMethodRecords) {
  // Counts up once per method, giving 110 to 113, which stays clear of the 101 to 109 used above
  // and the 120 used below.
  uint64_t seed = 110;
  for (std::string_view method :
       {auth::kMethodPassword, auth::kMethodProxy, auth::kMethodHook, auth::kMethodNoAuth}) {
    Result<std::unique_ptr<auth::Auther>> fresh = auth::NewAuther(method);
    ASSERT_TRUE(fresh.ok()) << method;
    std::vector<std::string> seeds = kJsonSeeds;
    // The explicit template argument encodes through the base type; the unique_ptr is dereferenced
    // after the Result.
    seeds.push_back(EncodedSeed<auth::Auther>(**fresh));
    // The two raw literals join into one object that carries recaptcha, header and command
    // together, and each method gets it.
    seeds.push_back(R"({"recaptcha":{"host":"h","key":"k","secret":"s"},"header":"X-User",)"
                    R"("command":"/bin/true"})");
    Exercise(method, seed++, seeds, [&](const std::string& in) {
      // A new object per input keeps members set by an earlier decode from leaking into this one.
      // The fresh object above only supplies a seed.
      Result<std::unique_ptr<auth::Auther>> a = auth::NewAuther(method);
      ASSERT_TRUE(a.ok());
      Error err = json::Decode<auth::Auther>(in, **a);
      if (!err.ok()) {
        EXPECT_FALSE(err.message().empty());
        return;
      }
      Result<std::string> once = json::Encode<auth::Auther>(**a);
      EXPECT_TRUE(once.ok()) << once.error().message();
    });
  }
}

// Plain parsing with the nesting and sizes Boost.JSON must refuse or survive.
TEST(JsonRecords, ParseHostileDocuments) {
  // A successful parse needs no further check: the value is destroyed when the lambda returns, so
  // tearing down a deeply nested document is exercised as well.
  Exercise("json::Parse", 120, kJsonSeeds, [](const std::string& in) {
    Result<boost::json::value> v = json::Parse(in);
    if (!v.ok()) {
      EXPECT_FALSE(v.error().message().empty());
    }
  });
}

}  // namespace
}  // namespace quenlow::robustness
