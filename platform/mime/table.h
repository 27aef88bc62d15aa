// Table: file-name extension (with its leading ".") to media type.
//
// A table starts from the built-in entries below and is then extended, and overridden where an
// extension clashes, from the host's media-type database:
//   - the first readable shared MIME globs2 file of HostFiles::globs2 (lines
//     "weight:type:glob[:flags]", heaviest first); only globs of the form "*.ext" count, and when
//     one file lists several types for an extension the first one listed wins;
//   - only when no globs2 file could be read, every readable mime.types file of
//     HostFiles::mime_types in order (lines "type ext ext ..."); later entries replace earlier
//     ones.
// Lookup tries the extension as written, then in lower case.
//
// Thread-safety: a Table is immutable once made; any number of threads may look up at once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenlow::mime {

// Where the host's media-type database is looked for.
struct HostFiles {
  std::vector<std::string> globs2;
  std::vector<std::string> mime_types;
};

// The host's usual locations.
HostFiles DefaultHostFiles();

class Table {
 public:
  // Only the built-in entries.
  static Table Builtin();
  // The built-in entries, then the host files that can be read (missing ones are skipped).
  static Table Load(const HostFiles& files);

  // The media type of ext, or "" when the table has none.
  std::string Lookup(std::string_view ext) const;

  size_t size() const { return types_.size(); }

 private:
  Table();

  // Adds the "*.ext" entries of a globs2 text, first entry of each extension winning.
  void addGlobs2(std::string_view text);
  // Adds the entries of a mime.types text.
  void addMimeTypes(std::string_view text);

  std::unordered_map<std::string, std::string> types_;
};

}  // namespace quenlow::mime
