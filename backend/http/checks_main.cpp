// quenlow-checks: runs the built-in scenario checks of the API layer and exits with their verdict
// (see platform/testing/options.h for the command line).
#include "backend/http/public_share_checks.h"
#include "platform/testing/main.h"

int main(int argc, char** argv) {
  return quenlow::testing::Main(argc, argv, quenlow::http::publicShareSuite());
}
