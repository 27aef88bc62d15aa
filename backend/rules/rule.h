// Allow/deny rules on paths.
//
// A Rule matches a path either by plain byte prefix on Path, or, when Regex is set, by searching
// its regular expression (RE2 syntax, unanchored unless the expression anchors itself) in the
// path. The verdict of a matching rule is Allow.
//
// Thread-safety: Rule and Regexp are plain values owned by one thread at a time, except that
// MatchString may be called from many threads at once on the same Regexp (the lazily compiled
// expression is built under a lock).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace quenlow::rules {

// A regular expression kept as its source text and compiled on first use.
class Regexp {
 public:
  Regexp();
  explicit Regexp(std::string raw);
  // Copies carry the source only; each copy compiles on its own first use.
  Regexp(const Regexp& other);
  Regexp(Regexp&& other) noexcept;
  Regexp& operator=(const Regexp& other);
  Regexp& operator=(Regexp&& other) noexcept;
  ~Regexp();

  // The expression's source.
  std::string Raw;

  // Whether the expression matches any part of text. An expression that does not compile matches
  // nothing. Raw may be changed between calls; the compiled form follows it.
  bool MatchString(std::string_view text) const;

  static const json::Table<Regexp>& JsonTable();
  friend bool operator==(const Regexp& a, const Regexp& b) { return a.Raw == b.Raw; }

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

struct Rule {
  bool Regex = false;
  bool Allow = false;
  std::string Path;
  std::optional<rules::Regexp> Regexp;

  // By Regexp when Regex is set (a rule without an expression then matches nothing), else by
  // byte prefix on Path (an empty Path matches every path).
  bool Matches(std::string_view path) const;

  static const json::Table<Rule>& JsonTable();
  friend bool operator==(const Rule&, const Rule&) = default;
};

}  // namespace quenlow::rules
