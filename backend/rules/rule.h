// Allow/deny rules on paths.
//
// A Rule matches a path either by plain byte prefix on Path, or, when Regex is set, by searching
// its regular expression (RE2 syntax, unanchored unless the expression anchors itself) in the
// path. The verdict of a matching rule is Allow.
//
// A rule that cannot be applied (a regular-expression rule whose expression is missing or does
// not compile) denies every path it is asked about rather than letting them all through; the
// handlers that store rules refuse such rules (CheckUsable).
//
// Thread-safety: Rule and Regexp are plain values owned by one thread at a time, except that
// MatchString and Compile may be called from many threads at once on the same Regexp (the lazily
// compiled expression is built under a lock), and Apply from any thread (the record of
// expressions already logged is guarded by a lock).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"

namespace re2 {
class RE2;
}  // namespace re2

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

  // Success when Raw compiles; else the compiler's complaint ("missing ): (a").
  Error Compile() const;

  static const json::Table<Regexp>& JsonTable();
  friend bool operator==(const Regexp& a, const Regexp& b) { return a.Raw == b.Raw; }

 private:
  struct Compiled;
  // The compiled form of Raw, compiled now when Raw changed or was never compiled.
  std::shared_ptr<const re2::RE2> compiled() const;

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

  // Success for a rule that can be applied: a prefix rule, or a regular-expression rule whose
  // expression is there and compiles. Otherwise an error saying what is wrong with it.
  Error Usable() const;

  static const json::Table<Rule>& JsonTable();
  friend bool operator==(const Rule&, const Rule&) = default;
};

// The verdict of rules on path, starting from allowed: every rule that matches, in order, sets
// it to the rule's Allow, so the last match wins. A rule that cannot be applied (Usable fails)
// fails closed: it counts as a match that denies, and the first time the process meets its
// expression it logs "rules: <what is wrong>; the rule denies every path".
void Apply(const json::List<Rule>& rules, std::string_view path, bool& allowed);

// Success when every rule of the list can be applied; else an error naming the first that
// cannot, by its place in the list (from 1) and expression, for example
// `rule 2: regular expression "(?=x)" does not compile: invalid perl operator: (?=`.
Error CheckUsable(const json::List<Rule>& rules);

}  // namespace quenlow::rules
