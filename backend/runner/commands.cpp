#include "backend/runner/commands.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "platform/shlex/shlex.h"
#include "platform/text/unicode_space.h"

namespace quenlow::runner {
namespace {

bool IsWhiteSpace(int32_t cp) { return cp >= 0 && text::IsUnicodeSpace(static_cast<char32_t>(cp)); }

constexpr int32_t kNone = -1;     // no previous character
constexpr int32_t kInvalid = -2;  // a byte that does not start a UTF-8 sequence

// Decodes the character at line[i]; a byte that does not start a UTF-8 sequence is kInvalid and
// one byte long.
int32_t DecodeAt(std::string_view line, size_t i, size_t* length) {
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                       static_cast<utf8proc_ssize_t>(line.size() - i), &c);
  if (n <= 0) {
    *length = 1;
    return kInvalid;
  }
  *length = static_cast<size_t>(n);
  return c;
}

}  // namespace

Result<std::vector<std::string>> parseUnixCommand(std::string_view line) {
  return shlex::Split(line);
}

std::vector<std::string> parseWindowsCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_quotes = false;
  int32_t prev = kNone;
  size_t i = 0;
  while (i < line.size()) {
    size_t len;
    const int32_t c = DecodeAt(line, i, &len);
    const std::string_view raw = line.substr(i, len);
    i += len;

    if (c == '"' && prev == '\\') {
      // The backslash before it is always the last character of the word (backslashes are
      // always appended), and the pair stands for one literal quote.
      if (!word.empty() && word.back() == '\\') {
        word.back() = '"';
      } else {
        word.push_back('"');
      }
    } else if (c == '"') {
      in_quotes = !in_quotes;
      if (prev == '"') word.push_back('"');
    } else if (!in_quotes && IsWhiteSpace(c)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      word.append(raw);
    }
    prev = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string_view trimWhiteSpace(std::string_view line) { return text::TrimUnicodeSpace(line); }

Result<ProgramAndArgs> SplitCommandAndArgs(std::string_view line) {
#ifdef _WIN32
  std::vector<std::string> words = parseWindowsCommand(line);
#else
  Result<std::vector<std::string>> parsed = parseUnixCommand(line);
  if (!parsed.ok()) return Wrapf("error parsing command: %w", parsed.error());
  std::vector<std::string> words = std::move(*parsed);
#endif
  if (words.empty()) return Error::New(fmt::format("no command contained in '{}'", line));
  ProgramAndArgs out;
  out.program = std::move(words.front());
  out.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return out;
}

}  // namespace quenlow::runner
