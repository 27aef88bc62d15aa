#include "backend/rules/rule.h"

#include <re2/re2.h>

#include <mutex>

namespace quenlow::rules {

struct Regexp::Compiled {
  std::mutex mu;
  std::string source;                  // what re was compiled from
  std::shared_ptr<const re2::RE2> re;  // null until the first use
};

Regexp::Regexp() : compiled_(std::make_unique<Compiled>()) {}
Regexp::Regexp(std::string raw) : Raw(std::move(raw)), compiled_(std::make_unique<Compiled>()) {}
Regexp::Regexp(const Regexp& other) : Raw(other.Raw), compiled_(std::make_unique<Compiled>()) {}
Regexp::Regexp(Regexp&& other) noexcept
    : Raw(std::move(other.Raw)), compiled_(std::make_unique<Compiled>()) {}
Regexp::~Regexp() = default;

Regexp& Regexp::operator=(const Regexp& other) {
  Raw = other.Raw;
  return *this;
}

Regexp& Regexp::operator=(Regexp&& other) noexcept {
  Raw = std::move(other.Raw);
  return *this;
}

bool Regexp::MatchString(std::string_view text) const {
  std::shared_ptr<const re2::RE2> re;
  {
    std::lock_guard<std::mutex> lock(compiled_->mu);
    if (compiled_->re == nullptr || compiled_->source != Raw) {
      re2::RE2::Options options;
      options.set_log_errors(false);
      compiled_->re = std::make_shared<const re2::RE2>(Raw, options);
      compiled_->source = Raw;
    }
    re = compiled_->re;
  }
  if (!re->ok()) return false;
  return re2::RE2::PartialMatch(text, *re);
}

const json::Table<Regexp>& Regexp::JsonTable() {
  static const json::Table<Regexp> table("Regexp", {json::Member("Raw", "raw", &Regexp::Raw)});
  return table;
}

bool Rule::Matches(std::string_view path) const {
  if (Regex) return Regexp.has_value() && Regexp->MatchString(path);
  return path.starts_with(Path);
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
