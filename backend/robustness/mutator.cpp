#include "backend/robustness/mutator.h"

#include <cstdlib>
#include <utility>

namespace quenlow::robustness {
namespace {

// Bytes and words that parsers branch on: escapes, quotes, separators, path steps, JSON
// punctuation, numbers at the edges of their types, and bytes that are not UTF-8.
constexpr std::string_view kTokens[] = {
    "%",   "%%",    "%2",   "%2F", "%00",  "%ZZ",  "%e2%80%a8", "+",   "\\",  "\"",   "'",
    "`",   "$",     "${",   "}",   "$(",   "${A}", "..",        "../", "/",   "//",   "./",
    "[",   "]",     "{",    "}",   ":",    ",",    "=",         ";",   "&",   "?",    "#",
    "*",   "\0",    "\r\n", "\t",  " ",    "\xff", "\xc3",      "\xe2\x80\xa8", "\xf0\x9f\x98",
    "null", "true", "false", "-",   "0",    "1e999", "-0",       "18446744073709551616",
    "9223372036854775808", "-9223372036854775809", "99999999999999999999999", "1.5",
    "\\u0000", "\\ud800", "\"\\", "bytes=", "-", "type:", "exact:", "larger=", "smaller=",
    "..\\", "\"\"", "=\"", "Mon, 02 Jan 2006 15:04:05 GMT", "h", "ms", "us", "\xc2\xb5s",
};

}  // namespace

int Iterations() {
  if (const char* v = std::getenv("QUENLOW_ROBUSTNESS_ITERATIONS")) {
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  return kDefaultIterations;
}

Mutator::Mutator(uint64_t seed, std::vector<std::string> seeds)
    : rng_(seed), seeds_(std::move(seeds)) {
  if (seeds_.empty()) seeds_.emplace_back();
}

std::string Mutator::RandomBytes(size_t max_len) {
  std::string s(Below(max_len + 1), '\0');
  for (char& c : s) c = static_cast<char>(Below(256));
  return s;
}

std::string_view Mutator::RandomToken() {
  std::string_view t = kTokens[Below(std::size(kTokens))];
  // "\0" as a literal has length 0 in a string_view built from a C string; keep the NUL.
  if (t.empty()) return std::string_view("\0", 1);
  return t;
}

void Mutator::MutateOnce(std::string& s) {
  size_t pos = Below(s.size() + 1);
  switch (Below(9)) {
    case 0:  // flip a bit
      if (!s.empty()) s[pos % s.size()] ^= static_cast<char>(1u << Below(8));
      break;
    case 1:  // insert a random byte
      s.insert(pos, 1, static_cast<char>(Below(256)));
      break;
    case 2:  // delete a range
      if (!s.empty()) s.erase(pos % s.size(), 1 + Below(16));
      break;
    case 3:  // duplicate a range in place
      if (!s.empty()) {
        size_t start = pos % s.size();
        std::string piece = s.substr(start, 1 + Below(32));
        s.insert(Below(s.size() + 1), piece);
      }
      break;
    case 4: {  // splice with another seed
      const std::string& other = seeds_[Below(seeds_.size())];
      size_t from = Below(other.size() + 1);
      s = s.substr(0, pos) + other.substr(from);
      break;
    }
    case 5:  // truncate
      s.resize(pos);
      break;
    case 6: {  // a long repeat of a token or a piece
      std::string unit(RandomToken());
      size_t times = 1 + Below(Below(4) == 0 ? 20000 : 64);
      std::string run;
      run.reserve(unit.size() * times);
      for (size_t i = 0; i < times; ++i) run += unit;
      s.insert(pos, run);
      break;
    }
    case 7:  // a special token
      s.insert(pos, RandomToken());
      break;
    default:  // overwrite a byte with a special one
      if (!s.empty()) s[pos % s.size()] = RandomToken()[0];
      break;
  }
}

std::string Mutator::Next() {
  if (Below(10) == 0) return RandomBytes(Below(4) == 0 ? 4096 : 64);
  std::string s = seeds_[Below(seeds_.size())];
  int rounds = 1 + static_cast<int>(Below(Below(3) == 0 ? 12 : 3));
  for (int i = 0; i < rounds; ++i) MutateOnce(s);
  return s;
}

const std::vector<std::string>& HostileInputs() {
  // Built once: the long runs take longer to make than most parsers take to refuse them.
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> out = {
        "", " ", std::string(1, '\0'), std::string(64, '\0'), "\xff\xfe\xfd", "\xc3",
        "\xed\xa0\x80",
    };
    for (std::string_view unit : {"[", "{\"a\":", "{", "\"", "%", "\\", "${", "../", ",;="}) {
      std::string s;
      s.reserve(unit.size() * 100000);
      for (int i = 0; i < 100000; ++i) s += unit;
      out.push_back(std::move(s));
    }
    out.push_back(std::string(1 << 18, 'a'));
    return out;
  }();
  return inputs;
}

}  // namespace quenlow::robustness
