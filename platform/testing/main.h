// The entry of a scenario program: the table of scenario functions and the command line.
//
//   int main(int argc, char** argv) {
//     quenlow::testing::Suite suite{"quenlow/backend/http", {{"TestSomething", TestSomething}}};
//     return quenlow::testing::Main(argc, argv, suite);
//   }
//
// Main parses the command line (options.h), runs the selected scenarios in the order of the
// table and prints, on its output, the report: with -v every scenario as it starts ("=== RUN"),
// pauses for its parallel turn ("=== PAUSE"), resumes ("=== CONT") and ends ("--- PASS" or
// "--- FAIL" with its duration and messages); then, always, every failing scenario and
// sub-scenario with its messages, a line "ok  \t<import path>\t<seconds>s" or
// "FAIL\t<import path>\t<seconds>s" ("PASS" or "FAIL" when the suite has no import path), and
// last the line "N passed, N failed", counting every scenario and sub-scenario that ran (a
// failing sub-scenario fails its parents too).
//
// Exit status: 0 when everything that ran passed, 1 when something failed, 2 for a usage error.
//
// Thread-safety: Main may run several times in one process, also at once; runs share nothing.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/t.h"

namespace quenlow::testing {

struct Scenario {
  std::string name;
  std::function<void(T&)> fn;
};

struct Suite {
  // The package path named in the report's verdict line; may be empty.
  std::string import_path;
  std::vector<Scenario> scenarios;
};

// Runs suite with the process's command line, writing to standard output and standard error.
int Main(int argc, char** argv, const Suite& suite);

// Runs suite with args (without the program name), writing the report to out and usage errors
// to err.
int Main(std::span<const std::string> args, const Suite& suite, std::ostream& out,
         std::ostream& err, std::string_view program = "checks");

}  // namespace quenlow::testing
