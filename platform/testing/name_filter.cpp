/*
 * Cuts a -run pattern into one expression per level, compiles each and searches names with them.
 * SplitLevels scans once, tracking escapes, bracket classes and open parentheses, so that only a
 * top-level slash cuts. Parse stops at the first level RE2 refuses, and Matches consults the
 * single expression of the level it is asked about.
 */
#include "platform/testing/name_filter.h"

#include <re2/re2.h>

namespace quenlow::testing {

std::vector<std::string> SplitLevels(std::string_view pattern) {
  std::vector<std::string> levels;
  bool in_class = false;
  int parens = 0;
  size_t start = 0;
  auto at = [&](size_t i) { return i < pattern.size() ? pattern[i] : '\0'; };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == '[' && at(i + 1) == ':') {
        // A named class such as [:alpha:] holds no "]" of its own.
        size_t close = pattern.find(":]", i + 2);
        if (close != std::string_view::npos) i = close + 1;
      } else if (c == ']') {
        in_class = false;
      }
    } else if (c == '[') {
      in_class = true;
      // A "]" first in a class (after an optional "^") is a literal.
      if (at(i + 1) == '^') ++i;
      if (at(i + 1) == ']') ++i;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      // A stray ")" must not take the depth below zero, or the slash in "a)/b" would not cut.
      if (parens > 0) --parens;
    } else if (c == '/' && parens == 0) {
      levels.emplace_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  // The remainder is added even when empty, so "a/" gives "a" and "", and the empty expression
  // matches any name.
  levels.emplace_back(pattern.substr(start));
  return levels;
}

Result<NameFilter> NameFilter::Parse(std::string_view pattern) {
  NameFilter filter;
  if (pattern.empty()) return filter;
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& level : SplitLevels(pattern)) {
    auto re = std::make_shared<const RE2>(level, options);
    if (!re->ok()) {
      return Error::New("invalid regular expression \"" + level + "\" in -run: " + re->error());
    }
    filter.levels_.push_back(std::move(re));
  }
  return filter;
}

bool NameFilter::Matches(size_t level, std::string_view name) const {
  if (level >= levels_.size()) return true;
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *levels_[level]);
}

}  // namespace quenlow::testing
