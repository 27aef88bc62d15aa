/*
 * Reads flags from left to right into an Options and stops at the first error. Each argument loses
 * its one or two dashes and is split at the first "=", then the flag's name decides whether a
 * value is required, as for -run and -parallel, or optional, as for the switches. A repeated flag
 * overwrites the earlier value. Usage formats the help text with the same default parallelism that
 * ParseOptions starts from.
 */
#include "platform/testing/options.h"

#include <fmt/core.h>

#include <charconv>
#include <optional>
#include <thread>

namespace quenlow::testing {
namespace {

// Whether a text names a flag that takes no value, and its value when given as "-v=false".
Result<bool> boolValue(std::string_view flag, std::optional<std::string_view> value) {
  if (!value) return true;
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return Error::New(fmt::format("invalid boolean value \"{}\" for flag -{}", *value, flag));
}

}  // namespace

int DefaultParallelism() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may give 0 when the number is unknown, and a limit of 0 would leave
  // AcquireSlot waiting for ever.
  return n == 0 ? 1 : static_cast<int>(n);
}

Result<Options> ParseOptions(std::span<const std::string> args) {
  Options options;
  options.parallel = DefaultParallelism();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Ensures that arg[1] below exists; a lone "-" and an empty argument are refused here.
    if (arg.size() < 2 || arg[0] != '-') {
      return Error::New(fmt::format("unexpected argument \"{}\"", arg));
    }
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> inline_value;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Takes the flag's value from "=..." or from the next argument.
    auto takeValue = [&]() -> Result<std::string> {
      if (inline_value) return std::string(*inline_value);
      if (i + 1 >= args.size()) return Error::New(fmt::format("flag needs an argument: -{}", arg));
      // Advancing i consumes the value, so the loop does not read it as a flag. It is taken even
      // when it begins with a dash: "-run -v" sets the pattern to "-v".
      return args[++i];
    };
    if (arg == "run") {
      auto value = takeValue();
      if (!value) return value.error();
      options.run = *value;
    } else if (arg == "parallel") {
      auto value = takeValue();
      if (!value) return value.error();
      int n = 0;
      const char* end = value->data() + value->size();
      auto [ptr, ec] = std::from_chars(value->data(), end, n);
      // from_chars reports an empty or overflowing number through ec; the check of ptr refuses
      // trailing text such as the "x" of "4x".
      if (ec != std::errc() || ptr != end || n < 1) {
        return Error::New(
            fmt::format("invalid value \"{}\" for flag -parallel: want a whole "
                        "number of at least 1",
                        *value));
      }
      options.parallel = n;
    } else if (arg == "v" || arg == "list" || arg == "h" || arg == "help") {
      // A switch takes a value only after "=", so in "-v false" the "false" is refused as an
      // unexpected argument.
      auto value = boolValue(arg, inline_value);
      if (!value) return value.error();
      if (arg == "v") {
        options.verbose = *value;
      } else if (arg == "list") {
        options.list = *value;
      } else {
        options.help = *value;
      }
    } else {
      return Error::New(fmt::format("flag provided but not defined: -{}", arg));
    }
  }
  return options;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage: {} [-run PATTERN] [-v] [-parallel N] [-list]\n"
      "  -run PATTERN  run only the scenarios matching PATTERN: one regular expression per\n"
      "                level of sub-scenarios, levels separated by \"/\"\n"
      "  -v            print every scenario with its messages as it runs\n"
      "  -parallel N   run at most N parallel scenarios at once (default {})\n"
      "  -list         print the names of the selected scenarios and exit\n",
      program, DefaultParallelism());
}

}  // namespace quenlow::testing
