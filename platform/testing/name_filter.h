// Selection of scenarios and sub-scenarios by name.
//
// A pattern holds one regular expression (RE2 syntax) per level of the scenario tree, the levels
// separated by "/" (a "/" inside brackets or parentheses, or escaped with a backslash, belongs to
// its expression). Each expression is searched for anywhere in the name of its level (unanchored).
// Levels deeper than the pattern are all selected; an empty pattern selects everything.
//
// Thread-safety: immutable after Parse; Matches may be called from any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace re2 {
class RE2;
}

namespace quenlow::testing {

// Cuts a pattern at every "/" that is outside brackets and parentheses and not escaped.
std::vector<std::string> SplitLevels(std::string_view pattern);

class NameFilter {
 public:
  // Selects everything.
  NameFilter() = default;

  // Compiles every level of pattern; an invalid expression is an error naming it.
  static Result<NameFilter> Parse(std::string_view pattern);

  // Whether a scenario at depth level (0 for the registered scenarios) named name is selected.
  // The caller has already found its ancestors selected.
  bool Matches(size_t level, std::string_view name) const;

  size_t levels() const { return levels_.size(); }

 private:
  std::vector<std::shared_ptr<const re2::RE2>> levels_;
};

}  // namespace quenlow::testing
