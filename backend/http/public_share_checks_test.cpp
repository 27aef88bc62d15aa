/*
 * Runs the share scenario suite in-process and checks the report it prints, rather than calling
 * the share handlers directly. Each test passes a suite and command-line flags through one helper,
 * which returns the exit status with the captured text for substring and suffix checks. Two tests
 * use the real suite; the last swaps in a deliberately permissive handler to show that the
 * scenarios can fail.
 */
#include "backend/http/public_share_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/http/public.h"
#include "platform/testing/main.h"

namespace quenlow::http {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct RunResult {
  int status;
  std::string out;
};

RunResult runSuite(const testing::Suite& suite, std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = testing::Main(args, suite, out, err, "quenlow-checks");
  // Anything written to err lands after all of out, so the suffix checks on the summary line
  // depend on this order.
  return {status, out.str() + err.str()};
}

const std::vector<std::string>& handlerNames() {
  static const std::vector<std::string> names = {"public share handler", "public dl handler"};
  return names;
}

const std::vector<std::string>& scenarioNames() {
  static const std::vector<std::string> names = {
      "Public share, no auth required",
      "Private share, no auth provided, 401",
      "Private share, authentication via token",
      "Private share, authentication via invalid token, 401",
      "Private share, authentication via password",
      "Private share, authentication via invalid password, 401",
  };
  return names;
}

TEST(PublicShareChecks, AllTwelvePassUnderTheirExactNames) {
  RunResult r = runSuite(publicShareSuite(), {"-v", "-parallel", "12"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& handler : handlerNames()) {
    for (const std::string& scenario : scenarioNames()) {
      // The trailing " (" pins the end of the name, so a scenario with extra words appended would
      // not match.
      EXPECT_THAT(r.out, HasSubstr("--- PASS: TestPublicShareHandlerAuthentication/" + handler +
                                   ": " + scenario + " ("));
    }
  }
  EXPECT_THAT(r.out, HasSubstr("ok  \tquenlow/backend/http\t"));
  // The parent test counts too: 2 handlers x 6 scenarios + 1 = 13.
  EXPECT_THAT(r.out, EndsWith("13 passed, 0 failed\n"));
}

TEST(PublicShareChecks, APatternSelectsSubScenarios) {
  RunResult r =
      runSuite(publicShareSuite(),
               {"-v", "-run", "TestPublicShareHandlerAuthentication/^public dl.*via token"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("--- PASS: TestPublicShareHandlerAuthentication/public dl handler: "
                               "Private share, authentication via token ("));
  EXPECT_THAT(r.out, Not(HasSubstr("public share handler:")));
  EXPECT_THAT(r.out, EndsWith("2 passed, 0 failed\n"));
}

// A handler that lets through, with 200, a request that carries neither token nor password, and
// is the real share handler otherwise: exactly one scenario must catch it.
HandlerTable leakyHandlers() {
  HandlerTable table = publicHandlerTable();
  // The key must equal the existing one exactly, otherwise this would add an entry and leave the
  // real handler in place.
  table["public share handler"] = [](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    // The public share scenario also takes this branch, but it expects 200 and still passes.
    if (r.url.raw_query.empty() && r.header.Get("X-SHARE-PASSWORD").empty()) return {0, {}};
    return publicShareHandler(w, r, d);
  };
  return table;
}

TEST(PublicShareChecks, AHandlerIgnoringTheLinkPasswordFails) {
  testing::Suite suite{kChecksImportPath,
                       {{"TestPublicShareHandlerAuthentication",
                         [](testing::T& t) { runPublicShareScenarios(t, leakyHandlers); }}}};
  RunResult r = runSuite(suite, {});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("--- FAIL: TestPublicShareHandlerAuthentication/public share "
                               "handler: Private share, no auth provided, 401 ("));
  EXPECT_THAT(r.out, HasSubstr("expected status code 401, got status code 200"));
  EXPECT_THAT(r.out, HasSubstr("FAIL\tquenlow/backend/http\t"));
  // The failing scenario also fails its parent, hence 2 failed and 13 - 2 = 11 passed.
  EXPECT_THAT(r.out, EndsWith("11 passed, 2 failed\n"));
}

}  // namespace
}  // namespace quenlow::http
