/*
 * Split reads the line once from left to right, holding the word being built and a state that says
 * whether it is between words, in a word or in a comment. Quoted stretches are consumed whole
 * within one turn of the loop, so the separator and comment checks never see their contents. UTF-8
 * decoding serves two ends: copying a character whole after a backslash or in double quotes, and
 * naming the offending one in an error.
 */
#include "platform/shlex/shlex.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstring>

namespace quenlow::shlex {
namespace {

bool IsSeparator(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// strchr also matches the terminating zero of its string, hence the separate test for '\0'.
// Quotes, the backslash and '#' are missing from the list because Split handles them before it
// asks.
bool IsWordChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("._-,/@$*()+=><:;&^%~|!?[]{}", c) != nullptr;
}

// Decodes the character starting at line[i]: its code point and its length in bytes. A byte that
// does not start a valid UTF-8 sequence counts as one character, U+FFFD.
void DecodeAt(std::string_view line, size_t i, int32_t* code_point, size_t* length) {
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                       static_cast<utf8proc_ssize_t>(line.size() - i), &cp);
  // A length of 1 steps past just the bad byte, so decoding resumes at the next one.
  if (n <= 0) {
    *code_point = 0xFFFD;
    *length = 1;
    return;
  }
  *code_point = cp;
  *length = static_cast<size_t>(n);
}

// Drops the code point, so a byte that is not UTF-8 is copied into the word as it stands and not
// as U+FFFD.
size_t CharLength(std::string_view line, size_t i) {
  int32_t cp;
  size_t length;
  DecodeAt(line, i, &cp, &length);
  return length;
}

const char kEofAfterEscape[] = "EOF found after escape character";
const char kEofInQuote[] = "EOF found when expecting closing quote.";

}  // namespace

Result<std::vector<std::string>> Split(std::string_view line) {
  enum class State { kBetween, kWord, kComment };
  State state = State::kBetween;
  std::vector<std::string> words;
  std::string word;
  size_t i = 0;
  const size_t n = line.size();

  // Appends the whole character at line[i] (it may span several bytes) and steps past it.
  auto take_char = [&] {
    const size_t len = CharLength(line, i);
    word.append(line.substr(i, len));
    i += len;
  };

  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Comment bytes are skipped unchecked, so characters that would be an error elsewhere pass
    // here.
    if (state == State::kComment) {
      if (c == '\n') state = State::kBetween;
      ++i;
      continue;
    }
    if (IsSeparator(c)) {
      // The state, not the length of word, tells whether there is a word to store: '' leaves word
      // empty but sets kWord, so it yields an empty word, while a run of spaces yields none.
      if (state == State::kWord) {
        words.push_back(std::move(word));
        word.clear();
        state = State::kBetween;
      }
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        ++i;
        for (;;) {
          if (i >= n) return Error::New(kEofInQuote);
          if (line[i] == '"') {
            ++i;
            break;
          }
          // The backslash is dropped whatever follows it, so \x gives x and \" does not close the
          // quote.
          if (line[i] == '\\') {
            ++i;
            if (i >= n) return Error::New(kEofAfterEscape);
          }
          take_char();
        }
        state = State::kWord;
        break;
      case '\'': {
        // No escapes apply here: in 'a\b\' the quote after the second backslash closes the
        // stretch, which gives a\b\.
        const size_t close = line.find('\'', i + 1);
        if (close == std::string_view::npos) return Error::New(kEofInQuote);
        word.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
        state = State::kWord;
        break;
      }
      case '\\':
        ++i;
        if (i >= n) return Error::New(kEofAfterEscape);
        take_char();
        state = State::kWord;
        break;
      case '#':
        // In a#b the '#' is kept, and so it is in ''#x, since the empty quotes have already begun
        // a word.
        if (state == State::kBetween) {
          state = State::kComment;
        } else {
          word.push_back('#');
        }
        ++i;
        break;
      default:
        if (!IsWordChar(c)) {
          int32_t cp;
          size_t len;
          DecodeAt(line, i, &cp, &len);
          // Both spellings are kept as callers and logs have always seen them.
          return Error::New(fmt::format(
              fmt::runtime(state == State::kBetween ? "Unknown rune: {}" : "Uknown rune: {}"), cp));
        }
        word.push_back(static_cast<char>(c));
        state = State::kWord;
        ++i;
        break;
    }
  }
  // The end of the line closes a word just as a separator does.
  if (state == State::kWord) words.push_back(std::move(word));
  return words;
}

}  // namespace quenlow::shlex
