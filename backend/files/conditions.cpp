/*
 * Parses a search text into SearchOptions and answers which kind of file an extension stands for.
 * ParseSearch takes out "case:exact" first, then the "type:" filters, each handed to ApplyFilter,
 * and splits what remains into terms. Size filters go through updateSize and toInt, which turn
 * unreadable numbers into a default instead of an error. IsMatchingType asks the media type first
 * and the extension tables second.
 */
#include "backend/files/conditions.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "platform/mime/mime.h"
#include "platform/text/unicode_space.h"

namespace quenlow::files {
namespace {

// Removes every non-overlapping occurrence of what, left to right, in one pass.
std::string RemoveAll(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  for (;;) {
    size_t at = s.find(what);
    if (at == std::string_view::npos) break;
    out.append(s.substr(0, at));
    // Text joined by a removal is not searched again: "case:case:exactexact" leaves "case:exact".
    s.remove_prefix(at + what.size());
  }
  out.append(s);
  return out;
}

template <size_t N>
bool Contains(const std::array<std::string_view, N>& table, std::string_view ext) {
  return std::find(table.begin(), table.end(), ext) != table.end();
}

// An unknown word sets nothing, yet ParseSearch still takes it out of the text. "file" and
// "folder" write the same key, so the later one wins.
void ApplyFilter(std::string_view f, SearchOptions& opts) {
  constexpr std::string_view kLarger = "largerThan=";
  constexpr std::string_view kSmaller = "smallerThan=";
  if (f == "doc") {
    opts.Conditions["doc"] = true;
  } else if (f == "file") {
    opts.Conditions["dir"] = false;
  } else if (f == "folder") {
    opts.Conditions["dir"] = true;
  } else if (f == "image") {
    opts.Conditions["image"] = true;
  } else if (f == "audio" || f == "music") {
    opts.Conditions["audio"] = true;
  } else if (f == "video") {
    opts.Conditions["video"] = true;
  } else if (f == "archive") {
    opts.Conditions["archive"] = true;
  } else if (f.substr(0, kLarger.size()) == kLarger) {
    opts.Conditions["larger"] = true;
    opts.LargerThan = updateSize(f.substr(kLarger.size()));
  } else if (f.substr(0, kSmaller.size()) == kSmaller) {
    opts.Conditions["smaller"] = true;
    opts.SmallerThan = updateSize(f.substr(kSmaller.size()));
  }
}

}  // namespace

const re2::RE2& typeRegexp() {
  // Latin-1 so that any byte other than the five blanks belongs to the filter word, valid UTF-8
  // or not.
  static const re2::RE2* const re = [] {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    // Never deleted, so the expression stays usable until the process ends.
    return new re2::RE2(R"(type:(\S+))", options);
  }();
  return *re;
}

SearchOptions ParseSearch(std::string_view value) {
  constexpr std::string_view kExact = "case:exact";
  SearchOptions opts;
  opts.Conditions["exact"] = value.find(kExact) != std::string_view::npos;

  std::string v(text::TrimUnicodeSpace(RemoveAll(value, kExact)));

  const re2::RE2& re = typeRegexp();
  re2::StringPiece input(v);
  re2::StringPiece filter;
  bool matched = false;
  // input is a view into v that moves past each match, so v may be changed only after this loop.
  while (re2::RE2::FindAndConsume(&input, re, &filter)) {
    matched = true;
    ApplyFilter(std::string_view(filter.data(), filter.size()), opts);
  }
  if (matched) re2::RE2::GlobalReplace(&v, re, "");

  if (v.empty()) return opts;

  // A quoted text is one term, with any "|" inside it kept: "a|b" in quotes is not split.
  if (v.front() == '"' && v.back() == '"') {
    std::string_view term(v);
    term.remove_prefix(1);
    // A single quote mark is both front and back; once it is removed nothing is left to strip, and
    // the term is empty.
    if (!term.empty() && term.back() == '"') term.remove_suffix(1);
    opts.Terms.emplace_back(term);
    return opts;
  }

  std::string_view rest = text::TrimUnicodeSpace(v);
  for (;;) {
    // "a|b" gives "a" and "b". Parts are not trimmed and empty ones are kept, so "a||b" gives
    // three terms.
    size_t bar = rest.find('|');
    opts.Terms.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return opts;
}

// Reads a decimal number with an optional sign. Empty text, any other character and overflow all
// give 0.
int64_t toInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate toward the negative side, which has room for the most negative value.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // Division rounds toward zero, which makes this the exact bound. With acc at
    // -922337203685477580 a digit 8 still fits and gives the minimum, while a digit 9 is refused.
    if (acc < (kMin + digit) / 10) return 0;
    acc = acc * 10 - digit;
  }
  if (negative) return acc;
  // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign counts
  // as overflow.
  if (acc == kMin) return 0;
  return -acc;
}

int64_t updateSize(std::string_view given) {
  int64_t size = toInt(given);
  // 0 also stands for unreadable text, so "largerThan=0" and "largerThan=abc" both mean 100; a
  // negative number passes unchanged.
  return size == 0 ? 100 : size;
}

bool isText(std::string_view extension) { return Contains(textTypes, extension); }
bool isDoc(std::string_view extension) { return Contains(documentTypes, extension); }
bool isArchive(std::string_view extension) { return Contains(compressedFile, extension); }

bool IsMatchingType(std::string_view extension, std::string_view matchType) {
  std::string media = mime::TypeByExtension(extension);
  // A prefix test, so "image" matches "image/png", and an empty matchType matches every extension.
  // Groups that are no media type prefix are decided by the tests below.
  if (std::string_view(media).substr(0, matchType.size()) == matchType) return true;
  if (matchType == "doc") return isDoc(extension);
  if (matchType == "pdf") return extension == ".pdf";
  if (matchType == "text") return isText(extension);
  if (matchType == "archive") return isArchive(extension);
  return false;
}

}  // namespace quenlow::files
