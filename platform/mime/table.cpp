/*
 * Builds the map from file-name extension to media type and answers lookups in it. The constructor
 * puts in the built-in entries, then Load reads host files and passes their text to addGlobs2 or
 * addMimeTypes, which overwrite entries that clash. The parsers work on views into the file text
 * and copy into the map just what they keep. Lines that do not fit the format are skipped without
 * an error.
 */
#include "platform/mime/table.h"

#include <utf8proc.h>

#include <fstream>
#include <optional>
#include <unordered_set>

namespace quenlow::mime {
namespace {

// Keys carry the leading dot and are in lower case, which the second step of Lookup relies on.
constexpr std::pair<const char*, const char*> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, in.gcount());
  // Reaching the end of the file sets the eof and fail bits but not bad, so this catches real read
  // errors and drops the partial data.
  if (in.bad()) return std::nullopt;
  return data;
}

// Calls f for each line of text, without its line ending.
template <typename F>
void ForEachLine(std::string_view text, F f) {
  // The last line counts even without a newline, and empty lines are passed on too. The views
  // given to f are valid only as long as text is.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Lower case by Unicode rules; bytes that are not UTF-8 are kept as they are.
std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    // ASCII is lowered directly, without a call into utf8proc.
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + ('a' - 'A') : *p));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An invalid byte is copied and skipped alone, so the loop always moves forward and can pick
    // up again at the next valid sequence.
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    // Four bytes is the longest UTF-8 sequence. The lowered character may differ in length from
    // the original, so input advances by n while output grows by m.
    utf8proc_uint8_t enc[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

HostFiles DefaultHostFiles() {
  return HostFiles{
      {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
      {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
       "/etc/httpd/conf/mime.types"},
  };
}

Table::Table() {
  types_.reserve(2048);
  for (const auto& [ext, type] : kBuiltin) types_[ext] = type;
}

Table Table::Builtin() { return Table(); }

Table Table::Load(const HostFiles& files) {
  Table t;
  for (const std::string& path : files.globs2) {
    if (std::optional<std::string> text = ReadWholeFile(path)) {
      t.addGlobs2(*text);
      return t;
    }
  }
  for (const std::string& path : files.mime_types) {
    if (std::optional<std::string> text = ReadWholeFile(path)) t.addMimeTypes(*text);
  }
  return t;
}

void Table::addGlobs2(std::string_view text) {
  // Tracks what this text has set, apart from types_: the first line for ".html" must replace the
  // built-in entry, yet a second one must not replace the first. The views point into text, which
  // outlives the set.
  std::unordered_set<std::string_view> seen;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return;
    size_t c1 = line.find(':');
    // The weight must be present but its value is not used; the order of lines decides.
    if (c1 == std::string_view::npos || c1 == 0) return;
    size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return;
    std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
    std::string_view glob = line.substr(c2 + 1);
    glob = glob.substr(0, glob.find(':'));  // flags follow a further ":"
    // Three characters is the least that leaves something after "*.", so a bare "*." is refused.
    if (type.empty() || glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return;
    std::string_view ext = glob.substr(1);
    // A pattern such as "*.[ch]" or "*.fo?" is no literal extension and could not be found by an
    // exact lookup.
    if (ext.find_first_of("*?[") != std::string_view::npos) return;
    // The file is ordered heaviest first, so the first type listed for an extension is the one.
    if (!seen.insert(ext).second) return;
    types_[std::string(ext)] = std::string(type);
  });
}

void Table::addMimeTypes(std::string_view text) {
  ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // A type with no extensions adds nothing. The size check comes first, so fields[0] is not read
    // on a blank line.
    if (fields.size() < 2 || fields[0][0] == '#') return;
    for (size_t k = 1; k < fields.size(); ++k) {
      if (fields[k][0] == '#') break;  // a comment ends the line
      // Extensions are listed without a dot here, so it is added to match the other keys. Plain
      // assignment lets later lines and files win.
      types_["." + std::string(fields[k])] = std::string(fields[0]);
    }
  });
}

// The exact spelling goes first because ".C" and ".c" may be different types. The dot is required:
// "png" finds nothing.
std::string Table::Lookup(std::string_view ext) const {
  if (ext.empty()) return "";
  auto it = types_.find(std::string(ext));
  if (it != types_.end()) return it->second;
  it = types_.find(Lower(ext));
  if (it != types_.end()) return it->second;
  return "";
}

}  // namespace quenlow::mime
