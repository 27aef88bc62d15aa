/*
 * Checks how rules match paths, survive a trip through JSON and combine into a verdict, and how
 * rules that cannot be applied are reported. Two builders make prefix and regular-expression
 * rules, and most tests run tables of them through the functions under test. The remaining tests
 * cover the lazily compiled expression: that it follows its source, and that threads can share its
 * first use.
 */
#include "backend/rules/rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"

namespace quenlow::rules {
namespace {

// Leaves Regex false and Regexp unset, so the JSON form shows a null expression. Without the
// second argument the rule denies.
Rule Prefix(std::string path, bool allow = false) {
  Rule r;
  r.Allow = allow;
  r.Path = std::move(path);
  return r;
}

// nullopt gives a regular-expression rule with no expression, which cannot be applied; "" gives an
// empty expression, which compiles and matches every path.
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
    // The parentheses are needed because << binds tighter than ?:. Testing Regexp before reading
    // Raw keeps the nullopt case from dereferencing an empty optional.
    EXPECT_EQ(c.rule.Matches(c.path), c.want)
        << (c.rule.Regex && c.rule.Regexp ? c.rule.Regexp->Raw : c.rule.Path) << " on " << c.path;
  }
}

TEST(RegexpTest, FollowsItsSourceAndCopies) {
  Regexp re("^a");
  EXPECT_TRUE(re.MatchString("abc"));
  // The call above has already compiled "^a"; if that form were kept, "abc" would still match.
  re.Raw = "^b";
  EXPECT_FALSE(re.MatchString("abc"));
  EXPECT_TRUE(re.MatchString("bcd"));
  Regexp copy = re;
  EXPECT_TRUE(copy.MatchString("bcd"));
  // The copy has its own compiled form, so the new source must not reach re, which still has to
  // match "bcd".
  copy.Raw = "^c";
  EXPECT_TRUE(re.MatchString("bcd"));
  EXPECT_FALSE(copy.MatchString("bcd"));
  Regexp moved = std::move(copy);
  EXPECT_TRUE(moved.MatchString("cde"));
}

TEST(RegexpTest, ConcurrentFirstUse) {
  // Nothing is matched before the threads start, so the first compilation falls to them and they
  // may race for it.
  Regexp re(R"(\.(jpe?g|png)$)");
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read after every thread has been
  // joined.
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) hits[t] += re.MatchString(i % 2 ? "/a.jpeg" : "/a.gif");
    });
  }
  for (auto& th : threads) th.join();
  // Of i = 0 to 99, the 50 odd values try "/a.jpeg", which matches, and the 50 even ones "/a.gif",
  // which does not.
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
    ASSERT_TRUE(json::Decode(*got, back).ok());
    // Expressions compare by Raw alone, so it does not matter whether either side has been
    // compiled.
    EXPECT_EQ(back, c.rule);
  }
}

// The keys here differ in case from the encoded ones ("Regex", "ALLOW", "Raw") and must still be
// accepted. The second rule omits regex and allow, which keep their false defaults, so it matches
// by prefix.
TEST(RuleTest, DecodedExpressionMatches) {
  std::vector<Rule> rules;
  ASSERT_TRUE(json::Decode(R"([{"Regex":true,"ALLOW":true,"regexp":{"Raw":"^/pub"}},)"
                            R"({"path":"/x","regexp":null}])",
                            rules).ok());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[0].Allow);
  EXPECT_TRUE(rules[0].Matches("/pub/a"));
  EXPECT_FALSE(rules[0].Matches("/x/pub"));
  EXPECT_FALSE(rules[1].Regexp.has_value());
  EXPECT_TRUE(rules[1].Matches("/x/y"));
}

// In the last case the lookahead rule first turns the verdict to denied, then the "/public" rule
// matches and turns it back to allowed: a rule that cannot be applied does not end the walk.
TEST(ApplyTest, LastMatchWinsAndAnUnusableRuleDenies) {
  const struct {
    const char* name;
    std::vector<Rule> rules;
    std::string path;
    bool want;
  } cases[] = {
      {"no rule", {}, "/a", true},
      {"a deny", {Prefix("/a")}, "/a/b", false},
      {"the later allow", {Prefix("/a"), Prefix("/a/b", true)}, "/a/b/c", true},
      {"a lookahead denies", {Pattern("(?=secret)")}, "/public/x", false},
      {"an allow that does not compile denies", {Pattern("(a", true)}, "/x", false},
      {"an expression missing denies", {Pattern(std::nullopt, true)}, "/x", false},
      {"later rules still apply",
       {Pattern("(?=secret)"), Prefix("/public", true)},
       "/public/x",
       true},
  };
  for (const auto& c : cases) {
    bool allowed = true;
    Apply(c.rules, c.path, allowed);
    EXPECT_EQ(allowed, c.want) << c.name;
  }
  // Starts from denied, so an Apply that reset the verdict to allowed would be noticed.
  bool allowed = false;
  Apply(std::nullopt, "/x", allowed);
  EXPECT_FALSE(allowed) << "no list leaves the verdict alone";
}

TEST(ApplyTest, AnUnusableExpressionIsLoggedOnce) {
  // The record of logged expressions lasts as long as the process, so this text must not be used
  // by another test; otherwise the message could already have been spent.
  const std::vector<Rule> rules = {Pattern("(?!only-once-in-this-test)")};
  log::Capture capture;
  for (int i = 0; i < 3; ++i) {
    bool allowed = true;
    Apply(rules, "/x", allowed);
    EXPECT_FALSE(allowed);
  }
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_EQ(capture.Messages()[0],
            "rules: regular expression \"(?!only-once-in-this-test)\" does not compile: invalid "
            "perl operator: (?!; the rule denies every path");
}

TEST(CheckUsableTest, NamesTheFirstRuleThatCannotBeApplied) {
  EXPECT_TRUE(CheckUsable(std::nullopt).ok());
  EXPECT_TRUE(CheckUsable(std::vector<Rule>{Prefix("/a"), Pattern("^/b$")}).ok());
  // Two rules are bad, and the error must name the earlier one. The usable prefix rule still
  // counts, which makes it rule 2.
  Error err = CheckUsable(std::vector<Rule>{Prefix("/a"), Pattern("(?=x)"), Pattern("(")});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "rule 2: regular expression \"(?=x)\" does not compile: invalid perl operator: (?=");
  err = CheckUsable(std::vector<Rule>{Pattern(std::nullopt)});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "rule 1: regular expression missing");
}

}  // namespace
}  // namespace quenlow::rules
