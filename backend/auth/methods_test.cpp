/*
 * Checks that the method names, the classes NewAuther makes for them and their JSON forms agree.
 * Records are encoded through the Auther base and decoded both directly and through it, so the
 * table of the actual class has to be found either way. The exact texts matter, since a changed
 * key or escape would alter the form in which records are written.
 */
#include "backend/auth/methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/auth/hook.h"
#include "backend/auth/json.h"
#include "backend/auth/none.h"
#include "backend/auth/proxy.h"
#include "backend/errors/errors.h"
#include "backend/users/storage.h"

namespace quenlow::auth {
namespace {

using ::testing::HasSubstr;

Result<std::string> Encode(const Auther& a) { return json::Encode(a); }

TEST(MethodsTest, NamesSelectTheirKinds) {
  const struct {
    const char* name;
    bool login_page;
  } cases[] = {{"password", true}, {"proxy", false}, {"hook", true}, {"noauth", false}};
  for (const auto& c : cases) {
    Result<std::unique_ptr<Auther>> a = NewAuther(c.name);
    ASSERT_TRUE(a.ok()) << c.name;
    // The name has to come back from the record it selected, so NewAuther and Method must use the
    // same constant.
    EXPECT_EQ((*a)->Method(), c.name);
    EXPECT_EQ((*a)->LoginPage(), c.login_page) << c.name;
  }
  // The temporary Result owns the record until the statement ends, so the pointer is good for the
  // cast and is then only compared with null.
  EXPECT_NE(dynamic_cast<JSONAuth*>(NewAuther("password")->get()), nullptr);
  EXPECT_NE(dynamic_cast<ProxyAuth*>(NewAuther("proxy")->get()), nullptr);
  EXPECT_NE(dynamic_cast<HookAuth*>(NewAuther("hook")->get()), nullptr);
  EXPECT_NE(dynamic_cast<NoAuth*>(NewAuther("noauth")->get()), nullptr);

  // "Password" fails on its capital letter alone; "json" and "none" resemble the class names, but
  // the method names are "password" and "noauth".
  for (const char* bad : {"ldap", "", "Password", "json", "none"}) {
    Result<std::unique_ptr<Auther>> a = NewAuther(bad);
    ASSERT_FALSE(a.ok()) << bad;
    EXPECT_EQ(a.error(), errors::ErrInvalidAuthMethod);
    EXPECT_EQ(a.error().message(), "invalid auth method");
  }
}

TEST(MethodsTest, JsonForms) {
  JSONAuth password;
  JSONAuth captcha;
  captcha.ReCaptcha = std::make_shared<ReCaptcha>();
  captcha.ReCaptcha->Host = "https://www.google.com";
  captcha.ReCaptcha->Key = "site";
  captcha.ReCaptcha->Secret = "s&<>";
  ProxyAuth proxy;
  proxy.Header = "X-Remote-User";
  HookAuth hook;
  hook.Command = "/usr/bin/check $USERNAME && true";
  NoAuth none;

  const struct {
    const Auther* a;
    const char* want;
  } cases[] = {
      {&password, R"({"recaptcha":null})"},
      {&captcha,
       R"({"recaptcha":{"host":"https://www.google.com","key":"site","secret":"s\u0026\u003c\u003e"}})"},
      {&proxy, R"({"header":"X-Remote-User"})"},
      {&hook, R"({"command":"/usr/bin/check $USERNAME \u0026\u0026 true"})"},
      {&none, R"({})"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = Encode(*c.a);
    ASSERT_TRUE(text.ok()) << c.a->Method();
    EXPECT_EQ(*text, c.want);
  }
}

TEST(MethodsTest, DecodingIgnoresOtherKindsKeysAndCase) {
  JSONAuth password;
  ASSERT_TRUE(json::Decode(R"({"header":"X-User","command":"x"})", password).ok());
  EXPECT_EQ(password.ReCaptcha, nullptr);
  ASSERT_TRUE(json::Decode(R"({"ReCaptcha":{"HOST":"h","secret":"s"}})", password).ok());
  ASSERT_NE(password.ReCaptcha, nullptr);
  // The key was not given and stays empty, while HOST and ReCaptcha match in spite of their case.
  EXPECT_EQ(*password.ReCaptcha, (ReCaptcha{"h", "", "s"}));

  ProxyAuth proxy;
  // Set beforehand to show that decoding changes only the members that are given: a text without
  // "header" must leave this value alone.
  proxy.Header = "kept";
  ASSERT_TRUE(json::Decode(R"({"recaptcha":null})", proxy).ok());
  EXPECT_EQ(proxy.Header, "kept");
  ASSERT_TRUE(json::Decode(R"({"Header":"X-Remote-User"})", proxy).ok());
  EXPECT_EQ(proxy.Header, "X-Remote-User");

  // Through the base, as the backend reads into a record chosen by name.
  std::unique_ptr<Auther> hook = std::move(*NewAuther("hook"));
  ASSERT_TRUE(json::Decode(R"({"command":"ls -l"})", *hook).ok());
  EXPECT_EQ(static_cast<HookAuth&>(*hook).Command, "ls -l");
  NoAuth none;
  EXPECT_TRUE(json::Decode(R"({"header":"x"})", none).ok());

  // A value of the wrong type is an error, unlike an unknown key, and its message has to name the
  // member.
  EXPECT_THAT(json::Decode(R"({"header":7})", proxy).message(), HasSubstr("header"));
  EXPECT_FALSE(json::Decode(R"([1])", *hook).ok());
}

}  // namespace
}  // namespace quenlow::auth
