// The search query language and the type classes of files.
//
// ParseSearch turns the line a user types into SearchOptions: name terms, the conditions a hit
// must meet ("exact", "doc", "dir", "image", "audio", "video", "archive", "larger", "smaller")
// and size bounds in megabytes (bytesInMegabyte bytes each). IsMatchingType decides whether a
// file-name extension belongs to a type option; the same rule names a described file's type and
// a search hit's type flags.
//
// Thread-safety: the tables and typeRegexp are fixed once and only read; every function here is
// pure and may be called from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace quenlow::files {

struct SearchOptions {
  // What a hit must satisfy; always holds "exact".
  std::unordered_map<std::string, bool> Conditions;
  // Lower size bound in megabytes (with the condition "larger").
  int64_t LargerThan = 0;
  // Upper size bound in megabytes (with the condition "smaller").
  int64_t SmallerThan = 0;
  // Alternatives to look for in names; empty when the line has none.
  std::vector<std::string> Terms;
};

// Decimal megabytes.
inline constexpr int64_t bytesInMegabyte = 1000000;

// The type options, in the order type detection walks them (the last match wins there).
inline constexpr std::array<std::string_view, 7> AllFiletypeOptions = {
    "image", "audio", "archive", "video", "doc", "dir", "text"};
inline constexpr std::array<std::string_view, 4> documentTypes = {".word", ".pdf", ".doc", ".docx"};
inline constexpr std::array<std::string_view, 8> textTypes = {".text", ".sh",     ".yaml",  ".yml",
                                                              ".json", ".bashrc", ".zshrc", ".env"};
inline constexpr std::array<std::string_view, 6> compressedFile = {".7z",  ".rar", ".zip",
                                                                   ".tar", ".gz",  ".xz"};

// "type:(\S+)": "type:" and the run of characters up to the next blank, tab, line feed, form
// feed or carriage return. Compiled once, on first use.
const re2::RE2& typeRegexp();

// Parses a query line. Never fails.
SearchOptions ParseSearch(std::string_view value);

// The decimal integer text spells (optional "+" or "-", then digits, within 64 bits); else 0.
int64_t toInt(std::string_view text);
// toInt(given), or 100 when that is 0.
int64_t updateSize(std::string_view given);

// Whether an extension (with its leading ".", or empty) belongs to a type option: by a media
// type beginning with matchType, else by the type tables ("doc", "pdf", "text", "archive").
bool IsMatchingType(std::string_view extension, std::string_view matchType);

// Membership in textTypes, documentTypes, compressedFile; exact, case-sensitive.
bool isText(std::string_view extension);
bool isDoc(std::string_view extension);
bool isArchive(std::string_view extension);

}  // namespace quenlow::files
