/*
 * Decides from a request's conditional headers whether to serve it, answer 304 or answer 412, and
 * whether a range applies. Each header has a function that yields a Cond; EvaluatePreconditions
 * calls them in a fixed order and returns at the first one that settles the outcome. Tags are
 * scanned as views into the header value, so that string must stay alive during the match.
 */
#include "platform/web/conditional.h"

#include <chrono>

#include "platform/text/trim.h"

namespace quenlow::web {
namespace {

// kNone means the header is absent or does not apply, which lets another header decide; kFalse
// means it was evaluated and did not hold.
enum class Cond { kNone, kTrue, kFalse };

// Splits the first entity tag (W/"x" or "x") off s; returns an empty tag when s does not start
// with one.
std::string_view ScanETag(std::string_view s, std::string_view* rest) {
  s = text::TrimBlanks(s);
  *rest = {};
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  // Room for two quotes after the optional prefix: the shortest tags are "" with 2 bytes and W/""
  // with 4.
  if (s.size() < start + 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      *rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

bool IsETag(std::string_view s) {
  std::string_view rest;
  // ScanETag drops blanks and stops at the closing quote, so equality means the tag fills s
  // exactly. Its failure value is empty too, hence the separate test for an empty s.
  return !s.empty() && ScanETag(s, &rest) == s;
}

// Walks a list of entity tags ("*" or 1#entity-tag); match decides a member.
template <typename Match>
Cond MatchList(std::string_view list, Match match, Cond on_match, Cond on_none) {
  for (;;) {
    list = text::TrimBlanks(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    // The star matches without asking match, so it does so even when the representation has no
    // tag.
    if (list[0] == '*') return on_match;
    std::string_view rest;
    std::string_view tag = ScanETag(list, &rest);
    // A malformed member ends the walk: those before it have been compared, those after it are
    // not.
    if (tag.empty()) break;
    if (match(tag)) return on_match;
    list = rest;
  }
  return on_none;
}

// HTTP dates carry whole seconds. Without rounding down, a file changed at 10.7 s would look newer
// than its own date of 10 s.
std::chrono::sys_seconds Seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool IsGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

Cond IfMatch(const Request& r, std::string_view etag) {
  std::string value = r.header.Get("If-Match");
  if (value.empty()) return Cond::kNone;
  return MatchList(
      value, [&](std::string_view tag) { return ETagStrongMatch(tag, etag); }, Cond::kTrue,
      Cond::kFalse);
}

Cond IfNoneMatch(const Request& r, std::string_view etag) {
  std::string value = r.header.Get("If-None-Match");
  if (value.empty()) return Cond::kNone;
  // The outcomes are swapped against IfMatch: here a matching tag makes the condition false.
  return MatchList(
      value, [&](std::string_view tag) { return ETagWeakMatch(tag, etag); }, Cond::kFalse,
      Cond::kTrue);
}

Cond IfUnmodifiedSince(const Request& r, Time modtime) {
  std::string value = r.header.Get("If-Unmodified-Since");
  if (value.empty() || IsUnknownTime(modtime)) return Cond::kNone;
  Result<Time> t = ParseHTTPDate(value);
  if (!t.ok()) return Cond::kNone;
  return Seconds(modtime) <= Seconds(*t) ? Cond::kTrue : Cond::kFalse;
}

Cond IfModifiedSince(const Request& r, Time modtime) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  std::string value = r.header.Get("If-Modified-Since");
  if (value.empty() || IsUnknownTime(modtime)) return Cond::kNone;
  Result<Time> t = ParseHTTPDate(value);
  if (!t.ok()) return Cond::kNone;
  return Seconds(modtime) <= Seconds(*t) ? Cond::kFalse : Cond::kTrue;
}

Cond IfRange(const Request& r, std::string_view etag, Time modtime) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  std::string value = r.header.Get("If-Range");
  if (value.empty()) return Cond::kNone;
  std::string_view rest;
  std::string_view tag = ScanETag(value, &rest);
  if (!tag.empty()) return ETagStrongMatch(tag, etag) ? Cond::kTrue : Cond::kFalse;
  // A date validator only holds when it is exactly the representation's modification time.
  if (IsUnknownTime(modtime)) return Cond::kFalse;
  Result<Time> t = ParseHTTPDate(value);
  // kNone would let the range be honoured, so an unreadable date must give kFalse, and the whole
  // representation is served.
  if (!t.ok()) return Cond::kFalse;
  return Seconds(modtime) == Seconds(*t) ? Cond::kTrue : Cond::kFalse;
}

}  // namespace

bool IsUnknownTime(Time modtime) { return modtime == Time(); }

bool ETagStrongMatch(std::string_view a, std::string_view b) {
  // IsETag rules out an empty a before a[0] is read. A weak tag starts with W, so it fails even
  // against itself.
  return a == b && IsETag(a) && a[0] == '"';
}

bool ETagWeakMatch(std::string_view a, std::string_view b) {
  if (!IsETag(a) || !IsETag(b)) return false;
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

PreconditionOutcome EvaluatePreconditions(const Request& r, std::string_view etag, Time modtime) {
  PreconditionOutcome out;
  Cond c = IfMatch(r, etag);
  // The date counts only when If-Match is absent; a matching tag is not overruled by a later
  // modification time.
  if (c == Cond::kNone) c = IfUnmodifiedSince(r, modtime);
  if (c == Cond::kFalse) {
    out.kind = PreconditionOutcome::Kind::kFailed;
    return out;
  }
  switch (IfNoneMatch(r, etag)) {
    case Cond::kFalse:
      // A PUT with "If-None-Match: *" therefore fails with 412, while a GET gets 304.
      out.kind = IsGetOrHead(r) ? PreconditionOutcome::Kind::kNotModified
                                : PreconditionOutcome::Kind::kFailed;
      return out;
    case Cond::kNone:
      // Consulted only without If-None-Match: when that header is present and no tag matched, an
      // unchanged time must not produce a 304.
      if (IfModifiedSince(r, modtime) == Cond::kFalse) {
        out.kind = PreconditionOutcome::Kind::kNotModified;
        return out;
      }
      break;
    case Cond::kTrue:
      break;
  }
  out.honour_range = IfRange(r, etag, modtime) != Cond::kFalse;
  return out;
}

}  // namespace quenlow::web
