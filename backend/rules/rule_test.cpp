#include "backend/rules/rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenlow::rules {
namespace {

Rule Prefix(std::string path, bool allow = false) {
  Rule r;
  r.Allow = allow;
  r.Path = std::move(path);
  return r;
}

Rule Pattern(std::optional<std::string> raw, bool allow = false) {
  Rule r;
  r.Regex = true;
  r.Allow = allow;
  if (raw) r.Regexp = Regexp(*raw);
  return r;
}

TEST(RuleTest, Matches) {
  struct Case {
    Rule rule;
    std::string path;
    bool want;
  } cases[] = {
      {Prefix(""), "/anything", true},
      {Prefix(""), "", true},
      {Prefix("/a"), "/abc", true},
      {Prefix("/a"), "/a/b", true},
      {Prefix("/a"), "/b/a", false},
      {Prefix("/a/"), "/a", false},
      {Pattern(R"(\.txt$)"), "/x/notes.txt", true},
      {Pattern(R"(\.txt$)"), "/x/notes.txt.bak", false},
      {Pattern("secret"), "/a/secret/b", true},  // unanchored search
      {Pattern("^/a"), "/b/a", false},
      {Pattern("(unclosed"), "/(unclosed", false},  // does not compile: matches nothing
      {Pattern(std::nullopt), "/x", false},         // no expression: matches nothing
      {Pattern(""), "/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule.Matches(c.path), c.want)
        << (c.rule.Regex && c.rule.Regexp ? c.rule.Regexp->Raw : c.rule.Path) << " on " << c.path;
  }
}

TEST(RegexpTest, FollowsItsSourceAndCopies) {
  Regexp re("^a");
  EXPECT_TRUE(re.MatchString("abc"));
  re.Raw = "^b";
  EXPECT_FALSE(re.MatchString("abc"));
  EXPECT_TRUE(re.MatchString("bcd"));
  Regexp copy = re;
  EXPECT_TRUE(copy.MatchString("bcd"));
  copy.Raw = "^c";
  EXPECT_TRUE(re.MatchString("bcd"));
  EXPECT_FALSE(copy.MatchString("bcd"));
  Regexp moved = std::move(copy);
  EXPECT_TRUE(moved.MatchString("cde"));
}

TEST(RegexpTest, ConcurrentFirstUse) {
  Regexp re(R"(\.(jpe?g|png)$)");
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) hits[t] += re.MatchString(i % 2 ? "/a.jpeg" : "/a.gif");
    });
  }
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 50);
}

TEST(RuleTest, JsonForm) {
  struct Case {
    Rule rule;
    std::string want;
  } cases[] = {
      {Prefix("/private"), R"({"regex":false,"allow":false,"path":"/private","regexp":null})"},
      {Pattern(R"(\.txt$)", true),
       R"({"regex":true,"allow":true,"path":"","regexp":{"raw":"\\.txt$"}})"},
      {Pattern("<a&b>"),
       R"({"regex":true,"allow":false,"path":"","regexp":{"raw":"\u003ca\u0026b\u003e"}})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = json::Encode(c.rule);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
    Rule back;
    ASSERT_FALSE(json::Decode(*got, back));
    EXPECT_EQ(back, c.rule);
  }
}

TEST(RuleTest, DecodedExpressionMatches) {
  std::vector<Rule> rules;
  ASSERT_FALSE(json::Decode(R"([{"Regex":true,"ALLOW":true,"regexp":{"Raw":"^/pub"}},)"
                            R"({"path":"/x","regexp":null}])",
                            rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[0].Allow);
  EXPECT_TRUE(rules[0].Matches("/pub/a"));
  EXPECT_FALSE(rules[0].Matches("/x/pub"));
  EXPECT_FALSE(rules[1].Regexp.has_value());
  EXPECT_TRUE(rules[1].Matches("/x/y"));
}

}  // namespace
}  // namespace quenlow::rules
