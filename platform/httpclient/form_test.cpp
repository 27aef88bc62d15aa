/*
 * Pins the exact output, by a table of inputs for QueryEscape and by whole bodies for EncodeForm.
 */
#include "platform/httpclient/form.h"

#include <gtest/gtest.h>

namespace quenlow::httpclient {
namespace {

TEST(FormTest, QueryEscape) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length 3 keeps the leading NUL byte, at which the literal would otherwise end.
  const Case cases[] = {
      {"", ""},
      {"azAZ09-_.~", "azAZ09-_.~"},
      {"a b", "a+b"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"/?#%", "%2F%3F%23%25"},
      {"\r\n", "%0D%0A"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"\xc3\xbc", "%C3%BC"},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(FormTest, EncodeFormSortsByName) {
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(EncodeForm({{"secret", "s e"}, {"response", "r&1"}}), "response=r%261&secret=s+e");
  // An empty value keeps its "=", while a "=" inside a value becomes "%3D".
  EXPECT_EQ(EncodeForm({{"b", ""}, {"a b", "="}}), "a+b=%3D&b=");
}

}  // namespace
}  // namespace quenlow::httpclient
