// A scenario program for main_exec_test: one passing scenario with parallel sub-scenarios and
// one failing scenario.
#include "platform/testing/main.h"

namespace {

using quenlow::testing::T;

void TestGood(T& t) {
  t.Parallel();
  for (const char* name : {"first: a, b", "second: c"}) {
    t.Run(name, [](T& t) {
      t.Parallel();
      t.Logf("in {}", t.Name());
    });
  }
}

void TestBad(T& t) { t.Errorf("expected status code {}, got status code {}", 401, 200); }

}  // namespace

int main(int argc, char** argv) {
  quenlow::testing::Suite suite{"quenlow/platform/testing/fixture",
                                {{"TestGood", TestGood}, {"TestBad", TestBad}}};
  return quenlow::testing::Main(argc, argv, suite);
}
