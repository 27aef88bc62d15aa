/*
 * Parses the If header into lists of conditions and evaluates them. ParseIf moves a Scanner
 * through the value and hands each parenthesised list to parseList; one syntax error rejects the
 * whole value. Evaluate takes the parsed form and asks the resolver about tokens and entity tags,
 * so parsing needs to know nothing of resources.
 */
#include "backend/dav/if_header.h"

namespace quenlow::dav {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  bool atEnd() {
    skipSpace();
    return i_ >= s_.size();
  }
  // The null character marks the end, so take fails there without a separate check.
  char peek() {
    skipSpace();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Matches exact letters and needs no space afterwards, so Not may stand directly before a token.
  bool takeWord(std::string_view w) {
    skipSpace();
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  // The text up to the closing character, which is consumed.
  std::optional<std::string> until(char close) {
    const size_t end = s_.find(close, i_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string out(s_.substr(i_, end - i_));
    i_ = end + 1;
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

std::optional<IfList> parseList(Scanner& sc, const std::string& resource) {
  if (!sc.take('(')) return std::nullopt;
  IfList list;
  list.resource = resource;
  // An unclosed list cannot loop forever: at the end of the text no opening bracket matches
  // either, and the parse fails.
  while (!sc.take(')')) {
    IfCondition c;
    if (sc.takeWord("Not")) c.negated = true;
    if (sc.take('<')) {
      std::optional<std::string> token = sc.until('>');
      if (!token || token->empty()) return std::nullopt;
      c.value = std::move(*token);
    } else if (sc.take('[')) {
      std::optional<std::string> tag = sc.until(']');
      if (!tag || tag->empty()) return std::nullopt;
      c.is_etag = true;
      c.value = std::move(*tag);
    } else {
      return std::nullopt;
    }
    list.conditions.push_back(std::move(c));
  }
  if (list.conditions.empty()) return std::nullopt;
  return list;
}

}  // namespace

std::set<std::string> IfHeader::Tokens() const {
  std::set<std::string> out;
  for (const IfList& l : lists) {
    for (const IfCondition& c : l.conditions) {
      if (!c.is_etag) out.insert(c.value);
    }
  }
  return out;
}

std::optional<IfHeader> ParseIf(std::string_view value) {
  Scanner sc(value);
  IfHeader h;
  if (sc.atEnd()) return std::nullopt;
  // The first character settles the form for the whole value. In an untagged one, a later tag
  // outside a list makes parseList fail.
  const bool tagged = sc.peek() == '<';
  std::string resource;
  while (!sc.atEnd()) {
    if (tagged && sc.take('<')) {
      std::optional<std::string> tag = sc.until('>');
      if (!tag || tag->empty()) return std::nullopt;
      // The tag holds for every list up to the next tag: tag a, two lists, tag b and one list give
      // the resources a, a, b.
      resource = std::move(*tag);
      if (sc.peek() != '(') return std::nullopt;
    }
    std::optional<IfList> list = parseList(sc, resource);
    if (!list) return std::nullopt;
    h.lists.push_back(std::move(*list));
  }
  return h;
}

bool Evaluate(const IfHeader& h, const IfResolver& resolve) {
  for (const IfList& l : h.lists) {
    bool all = true;
    for (const IfCondition& c : l.conditions) {
      bool holds = false;
      if (c.is_etag) {
        const std::string etag = resolve.etag(l.resource);
        // A weak tag compares as its strong form.
        std::string_view want = c.value;
        if (want.starts_with("W/")) want.remove_prefix(2);
        // A resource without an entity tag matches nothing, so a negated condition on it holds.
        holds = !etag.empty() && etag == want;
      } else {
        holds = resolve.has_token(l.resource, c.value);
      }
      // Fails when a plain condition is false or a negated one is true; the rest of the list then
      // no longer matters.
      if (holds == c.negated) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace quenlow::dav
