/*
 * Turns a command line into an exit status: one overload builds the argument list and the program
 * name, the other parses the options, then the filter, and hands both to a Runner. Help is
 * answered before the pattern is compiled, so "-h" works beside a broken -run. Listing comes after
 * it and respects the filter.
 */
#include "platform/testing/main.h"

#include <iostream>

#include "platform/testing/name_filter.h"
#include "platform/testing/options.h"
#include "platform/testing/runner.h"

namespace quenlow::testing {

int Main(int argc, char** argv, const Suite& suite) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "checks";
  if (size_t slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  return Main(args, suite, std::cout, std::cerr, program);
}

int Main(std::span<const std::string> args, const Suite& suite, std::ostream& out,
         std::ostream& err, std::string_view program) {
  auto options = ParseOptions(args);
  if (!options) {
    err << options.error().message() << "\n" << Usage(program);
    return 2;
  }
  if (options->help) {
    err << Usage(program);
    return 0;
  }
  auto filter = NameFilter::Parse(options->run);
  if (!filter) {
    err << filter.error().message() << "\n";
    return 2;
  }
  if (options->list) {
    for (const Scenario& scenario : suite.scenarios) {
      // Sub-scenarios are not listed: their names become known only when their parent runs.
      if (filter->Matches(0, scenario.name)) out << scenario.name << "\n";
    }
    out.flush();
    return 0;
  }
  internal::Runner runner(*options, *filter, out);
  return runner.RunAll(suite);
}

}  // namespace quenlow::testing
