// The command line of a scenario program.
//
//   -run PATTERN   run only the scenarios whose names match (see name_filter.h)
//   -v             print every scenario as it starts, pauses, resumes and ends, with its messages
//   -parallel N    run at most N parallel scenarios at once (default: the number of processors)
//   -list          print the names of the registered scenarios selected by -run, run nothing
//   -h, -help      print the usage
//
// A value may follow its flag as the next argument or after "=" ("-run=X"); flags may also be
// written with two dashes.
//
// Thread-safety: plain values and a pure function.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::testing {

struct Options {
  std::string run;
  bool verbose = false;
  bool list = false;
  bool help = false;
  int parallel = 1;
};

// The default -parallel value: the number of processors, at least 1.
int DefaultParallelism();

// Parses args (without the program name). An unknown flag, a missing or malformed value and a
// positional argument are errors.
Result<Options> ParseOptions(std::span<const std::string> args);

// The usage text for program.
std::string Usage(std::string_view program);

}  // namespace quenlow::testing
