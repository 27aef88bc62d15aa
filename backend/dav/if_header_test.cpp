/*
 * Checks that ParseIf splits an If header into lists of conditions and that Evaluate judges them
 * against an IfResolver. The parsing tests look at the parsed fields and at refused text; the
 * evaluation test answers the resolver's questions from two fixed lambdas, so no lock table or
 * file is needed.
 */
#include "backend/dav/if_header.h"

#include <gtest/gtest.h>

namespace quenlow::dav {
namespace {

TEST(IfHeader, ParsesUntaggedAndTaggedLists) {
  std::optional<IfHeader> h = ParseIf("(<urn:uuid:a> [\"e1\"]) (Not <DAV:no-lock>)");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->lists.size(), 2u);
  EXPECT_EQ(h->lists[0].conditions[0].value, "urn:uuid:a");
  EXPECT_TRUE(h->lists[0].conditions[1].is_etag);
  EXPECT_EQ(h->lists[0].conditions[1].value, "\"e1\"");
  EXPECT_TRUE(h->lists[1].conditions[0].negated);

  h = ParseIf("<http://h/dav/a> (<urn:uuid:a>) <http://h/dav/b> ([\"x\"])");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->lists.size(), 2u);
  EXPECT_EQ(h->lists[0].resource, "http://h/dav/a");
  EXPECT_EQ(h->lists[1].resource, "http://h/dav/b");
  // Tokens gathers state tokens only: the entity tag "x" of the second list stays out.
  EXPECT_EQ(h->Tokens(), (std::set<std::string>{"urn:uuid:a"}));
}

TEST(IfHeader, RefusesBrokenValues) {
  for (const char* bad : {"", "(", "()", "(<a>", "<http://h/a>", "([\"x\")", "(Nope <a>)", "x"}) {
    EXPECT_FALSE(ParseIf(bad)) << bad;
  }
}

TEST(IfHeader, EvaluatesAnyListWithAllConditions) {
  IfResolver r;
  // One token is held and the entity tag is "e1" for whatever resource is asked, so DAV:no-lock is
  // false and its negation true.
  r.has_token = [](const std::string&, const std::string& t) { return t == "urn:uuid:held"; };
  r.etag = [](const std::string&) { return std::string("\"e1\""); };
  struct Case {
    const char* header;
    bool holds;
  } cases[] = {
      {"(<urn:uuid:held>)", true},
      {"(<urn:uuid:other>)", false},
      {"(<DAV:no-lock>)", false},
      {"(Not <DAV:no-lock>)", true},
      {"(<urn:uuid:held> [\"e1\"])", true},
      {"(<urn:uuid:held> [\"e2\"])", false},
      {"(<urn:uuid:other>) (Not <DAV:no-lock>)", true},
      {"([W/\"e1\"])", true},
  };
  for (const Case& c : cases) {
    std::optional<IfHeader> h = ParseIf(c.header);
    ASSERT_TRUE(h) << c.header;
    EXPECT_EQ(Evaluate(*h, r), c.holds) << c.header;
  }
}

}  // namespace
}  // namespace quenlow::dav
