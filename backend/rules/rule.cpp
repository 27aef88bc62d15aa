/*
 * Matches paths against plain prefixes or RE2 patterns and folds a list of such rules into one
 * allow or deny answer. Apply walks the list in order and each match overwrites the verdict, so
 * the last match wins and the caller's starting value stands when nothing matches. Patterns are
 * compiled on first use and cached behind a mutex, keyed by their text. A regex rule with a
 * missing or broken pattern counts as a denying match in Apply, while CheckUsable returns the same
 * problem as an error.
 */
#include "backend/rules/rule.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <string>
#include <unordered_set>

#include "platform/log/log.h"
#include "platform/sync/mutex.h"

namespace quenlow::rules {

struct Regexp::Compiled {
  sync::Mutex mu;
  std::string source GUARDED_BY(mu);                  // what re was compiled from
  std::shared_ptr<const re2::RE2> re GUARDED_BY(mu);  // null until the first use
};

Regexp::Regexp() : compiled_(std::make_unique<Compiled>()) {}
Regexp::Regexp(std::string raw) : Raw(std::move(raw)), compiled_(std::make_unique<Compiled>()) {}
Regexp::Regexp(const Regexp& other) : Raw(other.Raw), compiled_(std::make_unique<Compiled>()) {}
// The source keeps its own cache object, so its compiled_ pointer is never null and it stays
// usable after the move.
Regexp::Regexp(Regexp&& other) noexcept
    : Raw(std::move(other.Raw)), compiled_(std::make_unique<Compiled>()) {}
Regexp::~Regexp() = default;

// The cache is left alone: compiled() sees that its source no longer equals Raw and rebuilds it on
// the next use.
Regexp& Regexp::operator=(const Regexp& other) {
  Raw = other.Raw;
  return *this;
}

Regexp& Regexp::operator=(Regexp&& other) noexcept {
  Raw = std::move(other.Raw);
  return *this;
}

// Returns shared ownership so the caller can match after the lock is released, even if the cache
// is replaced meanwhile. The mutex guards the cache, not Raw, so assignment must not run alongside
// a match. A pattern that fails to compile is cached too.
std::shared_ptr<const re2::RE2> Regexp::compiled() const {
  sync::MutexLock lock(compiled_->mu);
  if (compiled_->re == nullptr || compiled_->source != Raw) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    compiled_->re = std::make_shared<const re2::RE2>(Raw, options);
    compiled_->source = Raw;
  }
  return compiled_->re;
}

bool Regexp::MatchString(std::string_view text) const {
  std::shared_ptr<const re2::RE2> re = compiled();
  if (!re->ok()) return false;
  // The match is unanchored: doc is found in /my/docs unless the pattern uses ^ or $.
  return re2::RE2::PartialMatch(text, *re);
}

Error Regexp::Compile() const {
  std::shared_ptr<const re2::RE2> re = compiled();
  if (re->ok()) return {};
  return Error::New(re->error());
}

const json::Table<Regexp>& Regexp::JsonTable() {
  static const json::Table<Regexp> table("Regexp", {json::Member("Raw", "raw", &Regexp::Raw)});
  return table;
}

bool Rule::Matches(std::string_view path) const {
  if (Regex) return Regexp.has_value() && Regexp->MatchString(path);
  // A prefix is compared as text, not by path element: /doc also matches /docs/a, and an empty
  // Path matches everything.
  return path.starts_with(Path);
}

Error Rule::Usable() const {
  if (!Regex) return {};
  if (!Regexp.has_value()) return Error::New("regular expression missing");
  if (Error err = Regexp->Compile(); !err.ok()) {
    return Error::New(
        fmt::format("regular expression {:?} does not compile: {}", Regexp->Raw, err.message()));
  }
  return {};
}

namespace {

// Logs the complaint about an unusable rule the first time the process meets it. At most
// kMaxRemembered complaints are remembered; past that, new ones are no longer logged, so that the
// record cannot grow without bound.
void reportUnusable(const Error& why) {
  constexpr size_t kMaxRemembered = 1024;
  struct Logged {
    sync::Mutex mu;
    std::unordered_set<std::string> messages GUARDED_BY(mu);
  };
  static Logged logged;
  {
    // The inner scope releases the lock before the message is printed.
    sync::MutexLock lock(logged.mu);
    if (logged.messages.size() >= kMaxRemembered || !logged.messages.insert(why.message()).second) {
      return;
    }
  }
  log::Printf("rules: %s; the rule denies every path", why.message());
}

}  // namespace

// With a deny on /a followed by an allow on /a/b, the path /a/b/c is first denied and then
// allowed; in the reverse order it ends denied.
void Apply(const json::List<Rule>& rules, std::string_view path, bool& allowed) {
  if (!rules) return;
  for (const Rule& rule : *rules) {
    if (rule.Regex) {
      if (Error why = rule.Usable(); !why.ok()) {
        reportUnusable(why);
        allowed = false;
        continue;
      }
    }
    if (rule.Matches(path)) allowed = rule.Allow;
  }
}

Error CheckUsable(const json::List<Rule>& rules) {
  if (!rules) return {};
  for (size_t i = 0; i < rules->size(); ++i) {
    if (Error why = (*rules)[i].Usable(); !why.ok()) {
      // Reports the first problem only and counts from 1, so a fault at index 0 reads as rule 1.
      return Error::New(fmt::format("rule {}: {}", i + 1, why.message()));
    }
  }
  return {};
}

const json::Table<Rule>& Rule::JsonTable() {
  static const json::Table<Rule> table("Rule", {
                                                   json::Member("Regex", "regex", &Rule::Regex),
                                                   json::Member("Allow", "allow", &Rule::Allow),
                                                   json::Member("Path", "path", &Rule::Path),
                                                   json::Member("Regexp", "regexp", &Rule::Regexp),
                                               });
  return table;
}

}  // namespace quenlow::rules
