/*
 * Holds the non-template half of the codecs: value comparison, the key path behind decoding
 * errors, and the handling of arbitrary JSON. During a decode, Member and Index lengthen one path
 * string, their Scope objects cut it back, and Fail puts the current path in front of the message;
 * TypeError and RangeError both go through Fail. For encoding, EncodeDynamic feeds a parsed value
 * to the Writer piece by piece, while ValidateRaw only checks text.
 */
#include "platform/json/codec.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace quenlow::json {
namespace {

// Numbers are shown with their value because range errors need it; other kinds give just their
// name, which keeps string contents out of messages.
std::string Describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
      return fmt::format("number {}", v.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("number {}", v.get_uint64());
    case boost::json::kind::double_:
      return fmt::format("number {}", v.get_double());
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

// Numeric comparison across signedness and width, exact for every 64-bit integer.
int CompareNumbers(const FieldValue& a, const FieldValue& b, bool* comparable) {
  using K = FieldValue::Kind;
  *comparable = true;
  auto is_int = [](const FieldValue& v) { return v.kind == K::kSigned || v.kind == K::kUnsigned; };
  if (is_int(a) && is_int(b)) {
    // Negative integers are settled first, so the casts to uint64_t below see only non-negative
    // values and lose nothing.
    if (a.kind == K::kSigned && a.i < 0) {
      if (b.kind == K::kSigned && b.i < 0) return a.i < b.i ? -1 : a.i > b.i;
      return -1;
    }
    if (b.kind == K::kSigned && b.i < 0) return 1;
    uint64_t x = a.kind == K::kSigned ? static_cast<uint64_t>(a.i) : a.u;
    uint64_t y = b.kind == K::kSigned ? static_cast<uint64_t>(b.i) : b.u;
    return x < y ? -1 : x > y;
  }
  // Once either side is a float both are compared as doubles, so integers beyond 2^53 may round:
  // 2^53 + 1 equals the float 2^53.
  auto as_double = [&](const FieldValue& v) {
    if (v.kind == K::kSigned) return static_cast<double>(v.i);
    if (v.kind == K::kUnsigned) return static_cast<double>(v.u);
    return v.f;
  };
  if ((is_int(a) || a.kind == K::kFloat) && (is_int(b) || b.kind == K::kFloat)) {
    double x = as_double(a), y = as_double(b);
    return x < y ? -1 : x > y;
  }
  *comparable = false;
  return 0;
}

}  // namespace

bool SameValue(const FieldValue& a, const FieldValue& b) {
  using K = FieldValue::Kind;
  // Starts with numbers; when either side is not one, comparable comes back false and the result
  // in c is ignored.
  bool comparable = false;
  int c = CompareNumbers(a, b, &comparable);
  if (comparable) return c == 0;
  if (a.kind == K::kBool && b.kind == K::kBool) return a.b == b.b;
  // Text and bytes form one group here, so a string equals a byte string holding the same bytes.
  bool a_text = a.kind == K::kText || a.kind == K::kBytes;
  bool b_text = b.kind == K::kText || b.kind == K::kBytes;
  if (a_text && b_text) return a.text == b.text;
  if (a.kind == K::kOther && b.kind == K::kOther) return a.text == b.text;
  return false;
}

// The old length is taken before the dot is added, so the Scope removes both dot and key:
// "rules[1]" becomes "rules[1].raw" and is later cut back to 8 characters. The caller must keep
// the Scope in a variable while decoding the member, or the path is restored at once.
DecodeContext::Scope DecodeContext::Member(std::string_view key) {
  size_t restore = path_.size();
  if (!path_.empty()) path_ += '.';
  path_.append(key);
  return Scope(this, restore);
}

DecodeContext::Scope DecodeContext::Index(size_t index) {
  size_t restore = path_.size();
  path_ += fmt::format("[{}]", index);
  return Scope(this, restore);
}

// Uses the path as it is at the call, so errors must be built while the Scope of the failing
// member is still alive.
Error DecodeContext::Fail(std::string_view message) const {
  if (path_.empty()) return Error::New(fmt::format("json: {}", message));
  return Error::New(fmt::format("json: key \"{}\": {}", path_, message));
}

Error DecodeContext::TypeError(std::string_view expected, const boost::json::value& got) const {
  return Fail(fmt::format("expected {}, got {}", expected, Describe(got)));
}

// For example, 300 read into an int8 member n gives: json: key "n": number 300 out of range for
// int8.
Error DecodeContext::RangeError(std::string_view type, const boost::json::value& got) const {
  return Fail(fmt::format("{} out of range for {}", Describe(got), type));
}

namespace internal {

// Recurses once per nesting level. Double is the one leaf whose error is passed on; it leaves the
// enclosing arrays and objects unclosed in w, so the output is incomplete after a failure.
Error EncodeDynamic(Writer& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      w.Null();
      return {};
    case boost::json::kind::bool_:
      w.Bool(v.get_bool());
      return {};
    case boost::json::kind::int64:
      w.Int(v.get_int64());
      return {};
    case boost::json::kind::uint64:
      w.Uint(v.get_uint64());
      return {};
    case boost::json::kind::double_:
      return w.Double(v.get_double());
    case boost::json::kind::string:
      w.String(std::string_view(v.get_string().data(), v.get_string().size()));
      return {};
    case boost::json::kind::array:
      w.BeginArray();
      for (const auto& e : v.get_array()) {
        if (Error err = EncodeDynamic(w, e); !err.ok()) return err;
      }
      w.EndArray();
      return {};
    case boost::json::kind::object:
      w.BeginObject();
      for (const auto& m : v.get_object()) {
        w.Key(std::string_view(m.key().data(), m.key().size()));
        if (Error err = EncodeDynamic(w, m.value()); !err.ok()) return err;
      }
      w.EndObject();
      return {};
  }
  return {};
}

Error ValidateRaw(std::string_view text) {
  boost::system::error_code ec;
  // The parsed value is thrown away and only ec matters. The error_code overload reports bad
  // syntax, including extra text after the first value, without throwing for it.
  boost::json::parse(text, ec);
  if (ec) return Error::New(fmt::format("json: invalid raw value: {}", ec.message()));
  return {};
}

std::string SerializeCompact(const boost::json::value& v) { return boost::json::serialize(v); }

}  // namespace internal
}  // namespace quenlow::json
