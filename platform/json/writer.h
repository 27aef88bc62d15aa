// The JSON writer: compact output with the exact escaping every JSON form of the system uses.
//
// Strings are written as UTF-8 with "\"" and "\\" escaped, the control characters as \b \f \n \r
// \t or \u00XX, "<" ">" "&" as \u003c \u003e \u0026 (so a reply can never be read as markup),
// U+2028 and U+2029 as \u2028 \u2029, and every byte that is not part of valid UTF-8 as \ufffd.
// Separators (commas, colons) are placed by the writer; callers only name the structure.
//
// Thread-safety: a Writer is a plain value used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::json {

// Appends s to out as a quoted JSON string with the escaping described above.
void AppendQuoted(std::string& out, std::string_view s);

class Writer {
 public:
  void Null();
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // The shortest text that reads back as the same double; NaN and infinities are refused.
  Error Double(double v);
  Error Float(float v);
  void String(std::string_view s);
  // A value that is already JSON text, written as given.
  void RawValue(std::string_view json);

  void BeginObject();
  // The next member's name; the member's value follows with any value call.
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  // Writes the comma that separates this value from the one before it in the same container.
  void BeforeValue();

  std::string out_;
  // One entry per open container: whether it already holds a value (or, in an object, a key).
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace quenlow::json
