// Per-type JSON codecs: how a member of each supported C++ type is written, read and judged
// empty.
//
// Codec<T> has three static functions:
//   Error Encode(Writer&, const T&)
//   Error Decode(const boost::json::value&, T& out, DecodeContext&)
//   bool IsEmpty(const T&)          (what "omitted when empty" leaves out)
// and may have `FieldValue Scalar(const T&)` for types that index keys and equality lookups can
// use directly. Provided here: bool, every integer width (64-bit exact), float, double,
// std::string, Bytes (padded standard base64), Time and system-clock time points (RFC 3339),
// Raw (JSON text passed through), boost::json::value, std::vector<T> (always an array),
// std::optional<T>, std::unique_ptr<T> and std::shared_ptr<T> (JSON null when absent), std::map
// and std::unordered_map from std::string (keys written in ascending byte order). Records with a field table are added by table.h. A
// type of another library or package is supported by specialising Codec for it (the extension
// hook); a member of a type without a codec does not compile.
//
// Decoding follows one rule set everywhere: JSON null leaves a scalar or record untouched and
// empties a list, map, pointer or optional; a value of the wrong JSON type is an error naming the
// key path and the expected type; a number that does not fit the member is an error; decoding into
// a present record or pointer decodes onto what is there, a map keeps the entries the input does
// not name, and a list is replaced.
//
// Thread-safety: codecs are stateless; a DecodeContext belongs to one decoding call.
#pragma once

#include <algorithm>
#include <boost/json/value.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/base64.h"
#include "platform/json/time.h"
#include "platform/json/writer.h"

namespace quenlow::json {

// A list that may be absent: written as null when absent and [] when empty.
template <typename T>
using List = std::optional<std::vector<T>>;
// A hash map that may be absent: written as null when absent and {} when empty.
template <typename T>
using Map = std::optional<std::map<std::string, T>>;
// A byte string, written as padded standard base64.
using Bytes = std::vector<uint8_t>;

// JSON text carried through unchanged. Empty text is written as null; other text must be one
// valid JSON value and is written as given. Decoding stores the value's compact text.
struct Raw {
  std::string text;
  friend bool operator==(const Raw&, const Raw&) = default;
};

// A member's value seen as an index key or an equality operand: the number or text it holds with
// the width of its C++ type, so a store can encode keys and compare values without knowing the
// type. Members of other kinds are seen as their JSON text.
struct FieldValue {
  enum class Kind { kBool, kSigned, kUnsigned, kFloat, kText, kBytes, kOther };
  Kind kind = Kind::kOther;
  int width = 0;  // bytes of an integer or float member
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string text;   // kText and kBytes: the bytes; kOther: the JSON text
  bool zero = false;  // false, 0, empty text: what indexes leave out
};

// Equality by value: numbers compare numerically whatever their width or sign, texts and byte
// strings byte for byte, other kinds by their JSON text.
bool SameValue(const FieldValue& a, const FieldValue& b);

// Tracks where in the document decoding is, so that errors can name the key ("perm.admin",
// "rules[1].regexp.raw").
class DecodeContext {
 public:
  // Restores the path when the member or element has been decoded.
  class Scope {
   public:
    Scope(DecodeContext* ctx, size_t restore) : ctx_(ctx), restore_(restore) {}
    ~Scope() { ctx_->path_.resize(restore_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    DecodeContext* ctx_;
    size_t restore_;
  };

  [[nodiscard]] Scope Member(std::string_view key);
  [[nodiscard]] Scope Index(size_t index);

  const std::string& path() const { return path_; }
  // "json: key "perm.admin": expected bool, got string" ("json: expected ..." at the top).
  Error TypeError(std::string_view expected, const boost::json::value& got) const;
  Error RangeError(std::string_view type, const boost::json::value& got) const;
  Error Fail(std::string_view message) const;

 private:
  std::string path_;
};

template <typename T>
struct Codec;  // deliberately undefined: unsupported types fail to compile

namespace internal {

// Writes a boost::json::value with this package's escaping; object members in stored order.
Error EncodeDynamic(Writer& w, const boost::json::value& v);
// Checks that text is one JSON value.
Error ValidateRaw(std::string_view text);
std::string SerializeCompact(const boost::json::value& v);
// The value decoding starts from when it has to make one: value-initialised.
template <typename T>
T Fresh() {
  return T{};
}

template <typename T>
std::string_view IntegerName() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "int8";
      case 2:
        return "int16";
      case 4:
        return "int32";
      default:
        return "int64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "uint8";
      case 2:
        return "uint16";
      case 4:
        return "uint32";
      default:
        return "uint64";
    }
  }
}

template <typename T>
struct IsContainer : std::false_type {};
template <typename T, typename A>
struct IsContainer<std::vector<T, A>> : std::true_type {};
template <typename K, typename V, typename C, typename A>
struct IsContainer<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename H, typename E, typename A>
struct IsContainer<std::unordered_map<K, V, H, E, A>> : std::true_type {};

}  // namespace internal

template <>
struct Codec<bool> {
  static Error Encode(Writer& w, bool v) {
    w.Bool(v);
    return {};
  }
  static Error Decode(const boost::json::value& v, bool& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return ctx.TypeError("bool", v);
    out = v.get_bool();
    return {};
  }
  static bool IsEmpty(bool v) { return !v; }
  static FieldValue Scalar(bool v) {
    FieldValue f;
    f.kind = FieldValue::Kind::kBool;
    f.width = 1;
    f.b = v;
    f.zero = !v;
    return f;
  }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static Error Encode(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
    return {};
  }
  static Error Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (v.is_int64()) {
      int64_t x = v.get_int64();
      if (!std::in_range<T>(x)) return ctx.RangeError(internal::IntegerName<T>(), v);
      out = static_cast<T>(x);
      return {};
    }
    if (v.is_uint64()) {
      uint64_t x = v.get_uint64();
      if (!std::in_range<T>(x)) return ctx.RangeError(internal::IntegerName<T>(), v);
      out = static_cast<T>(x);
      return {};
    }
    if (v.is_double()) {
      double d = v.get_double();
      // An integral value too large for 64 bits arrives as a double: that is a range failure.
      if (std::trunc(d) == d && std::fabs(d) >= 9.2e18) {
        return ctx.RangeError(internal::IntegerName<T>(), v);
      }
    }
    return ctx.TypeError(internal::IntegerName<T>(), v);
  }
  static bool IsEmpty(T v) { return v == 0; }
  static FieldValue Scalar(T v) {
    FieldValue f;
    f.width = sizeof(T);
    if constexpr (std::is_signed_v<T>) {
      f.kind = FieldValue::Kind::kSigned;
      f.i = v;
    } else {
      f.kind = FieldValue::Kind::kUnsigned;
      f.u = v;
    }
    f.zero = v == 0;
    return f;
  }
};

template <typename T>
requires std::is_floating_point_v<T>
struct Codec<T> {
  static Error Encode(Writer& w, T v) {
    if constexpr (std::is_same_v<T, float>) {
      return w.Float(v);
    } else {
      return w.Double(static_cast<double>(v));
    }
  }
  static Error Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    const char* name = std::is_same_v<T, float> ? "float32" : "float64";
    if (!v.is_number()) return ctx.TypeError(name, v);
    double d = v.to_number<double>();
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
      return ctx.RangeError(name, v);
    }
    out = static_cast<T>(d);
    return {};
  }
  static bool IsEmpty(T v) { return v == 0; }
  static FieldValue Scalar(T v) {
    FieldValue f;
    f.kind = FieldValue::Kind::kFloat;
    f.width = sizeof(T);
    f.f = v;
    f.zero = v == 0;
    return f;
  }
};

template <>
struct Codec<std::string> {
  static Error Encode(Writer& w, const std::string& v) {
    w.String(v);
    return {};
  }
  static Error Decode(const boost::json::value& v, std::string& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (!v.is_string()) return ctx.TypeError("string", v);
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
  }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  static FieldValue Scalar(const std::string& v) {
    FieldValue f;
    f.kind = FieldValue::Kind::kText;
    f.text = v;
    f.zero = v.empty();
    return f;
  }
};

template <>
struct Codec<Bytes> {
  static Error Encode(Writer& w, const Bytes& v) {
    w.String(EncodeBase64(v.data(), v.size()));
    return {};
  }
  static Error Decode(const boost::json::value& v, Bytes& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_string()) return ctx.TypeError("base64 string", v);
    const auto& s = v.get_string();
    Result<Bytes> bytes = DecodeBase64(std::string_view(s.data(), s.size()));
    if (!bytes.ok()) return ctx.Fail(bytes.error().message());
    out = std::move(*bytes);
    return {};
  }
  static bool IsEmpty(const Bytes& v) { return v.empty(); }
  static FieldValue Scalar(const Bytes& v) {
    FieldValue f;
    f.kind = FieldValue::Kind::kBytes;
    f.text.assign(v.begin(), v.end());
    f.zero = v.empty();
    return f;
  }
};

template <>
struct Codec<Time> {
  static Error Encode(Writer& w, const Time& v) {
    Result<std::string> text = v.Format();
    if (!text.ok()) return text.error();
    w.String(*text);
    return {};
  }
  static Error Decode(const boost::json::value& v, Time& out, DecodeContext& ctx) {
    if (v.is_null()) return {};
    if (!v.is_string()) return ctx.TypeError("RFC 3339 time string", v);
    const auto& s = v.get_string();
    Result<Time> t = Time::Parse(std::string_view(s.data(), s.size()));
    if (!t.ok()) return ctx.Fail(t.error().message());
    out = *t;
    return {};
  }
  static bool IsEmpty(const Time&) { return false; }
};

// A system-clock time point is shown in the local zone; reading one keeps only the instant.
template <>
struct Codec<std::chrono::system_clock::time_point> {
  using TimePoint = std::chrono::system_clock::time_point;
  static Error Encode(Writer& w, const TimePoint& v) {
    return Codec<Time>::Encode(w, Time::FromSystem(v));
  }
  static Error Decode(const boost::json::value& v, TimePoint& out, DecodeContext& ctx) {
    Time t = Time::FromSystem(out);
    if (Error err = Codec<Time>::Decode(v, t, ctx); !err.ok()) return err;
    out = t.ToSystem();
    return {};
  }
  static bool IsEmpty(const TimePoint&) { return false; }
};

template <>
struct Codec<Raw> {
  static Error Encode(Writer& w, const Raw& v) {
    if (v.text.empty()) {
      w.Null();
      return {};
    }
    if (Error err = internal::ValidateRaw(v.text); !err.ok()) return err;
    w.RawValue(v.text);
    return {};
  }
  static Error Decode(const boost::json::value& v, Raw& out, DecodeContext&) {
    out.text = internal::SerializeCompact(v);
    return {};
  }
  static bool IsEmpty(const Raw& v) { return v.text.empty(); }
};

template <>
struct Codec<boost::json::value> {
  static Error Encode(Writer& w, const boost::json::value& v) {
    return internal::EncodeDynamic(w, v);
  }
  static Error Decode(const boost::json::value& v, boost::json::value& out, DecodeContext&) {
    out = v;
    return {};
  }
  static bool IsEmpty(const boost::json::value& v) { return v.is_null(); }
};

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static Error Encode(Writer& w, const std::vector<T, A>& v) {
    w.BeginArray();
    for (const T& e : v) {
      if (Error err = Codec<T>::Encode(w, e); !err.ok()) return err;
    }
    w.EndArray();
    return {};
  }
  static Error Decode(const boost::json::value& v, std::vector<T, A>& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return ctx.TypeError("array", v);
    const auto& arr = v.get_array();
    std::vector<T, A> fresh;
    fresh.reserve(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) {
      auto scope = ctx.Index(i);
      fresh.push_back(internal::Fresh<T>());
      if (Error err = Codec<T>::Decode(arr[i], fresh.back(), ctx); !err.ok()) return err;
    }
    out = std::move(fresh);
    return {};
  }
  static bool IsEmpty(const std::vector<T, A>& v) { return v.empty(); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Error Encode(Writer& w, const std::optional<T>& v) {
    if (!v) {
      w.Null();
      return {};
    }
    return Codec<T>::Encode(w, *v);
  }
  static Error Decode(const boost::json::value& v, std::optional<T>& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (out) return Codec<T>::Decode(v, *out, ctx);
    T fresh = internal::Fresh<T>();
    if (Error err = Codec<T>::Decode(v, fresh, ctx); !err.ok()) return err;
    out = std::move(fresh);
    return {};
  }
  // An absent value, and (for lists and maps) an empty one.
  static bool IsEmpty(const std::optional<T>& v) {
    if (!v) return true;
    if constexpr (internal::IsContainer<T>::value) return v->empty();
    return false;
  }
};

namespace internal {

template <typename P, typename T>
struct PointerCodec {
  static Error Encode(Writer& w, const P& v) {
    if (!v) {
      w.Null();
      return {};
    }
    return Codec<T>::Encode(w, *v);
  }
  static Error Decode(const boost::json::value& v, P& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (out) return Codec<T>::Decode(v, *out, ctx);
    P fresh(new T(Fresh<T>()));
    if (Error err = Codec<T>::Decode(v, *fresh, ctx); !err.ok()) return err;
    out = std::move(fresh);
    return {};
  }
  static bool IsEmpty(const P& v) { return !v; }
};

template <typename M, typename T>
struct MapCodec {
  static Error Encode(Writer& w, const M& v) {
    w.BeginObject();
    if constexpr (std::is_same_v<M, std::map<std::string, T>>) {
      for (const auto& [key, value] : v) {
        w.Key(key);
        if (Error err = Codec<T>::Encode(w, value); !err.ok()) return err;
      }
    } else {
      std::vector<const typename M::value_type*> sorted;
      sorted.reserve(v.size());
      for (const auto& entry : v) sorted.push_back(&entry);
      std::sort(sorted.begin(), sorted.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* entry : sorted) {
        w.Key(entry->first);
        if (Error err = Codec<T>::Encode(w, entry->second); !err.ok()) return err;
      }
    }
    w.EndObject();
    return {};
  }
  static Error Decode(const boost::json::value& v, M& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return ctx.TypeError("object", v);
    for (const auto& member : v.get_object()) {
      std::string key(member.key().data(), member.key().size());
      auto scope = ctx.Member(key);
      T value = Fresh<T>();
      if (Error err = Codec<T>::Decode(member.value(), value, ctx); !err.ok()) return err;
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
  }
  static bool IsEmpty(const M& v) { return v.empty(); }
};

}  // namespace internal

template <typename T>
struct Codec<std::unique_ptr<T>> : internal::PointerCodec<std::unique_ptr<T>, T> {};
template <typename T>
struct Codec<std::shared_ptr<T>> : internal::PointerCodec<std::shared_ptr<T>, T> {};
template <typename T>
struct Codec<std::map<std::string, T>> : internal::MapCodec<std::map<std::string, T>, T> {};
template <typename T>
struct Codec<std::unordered_map<std::string, T>>
    : internal::MapCodec<std::unordered_map<std::string, T>, T> {};

// The FieldValue of any value with a codec.
template <typename M>
FieldValue ValueOf(const M& v) {
  if constexpr (requires { Codec<M>::Scalar(v); }) {
    return Codec<M>::Scalar(v);
  } else {
    FieldValue f;
    f.kind = FieldValue::Kind::kOther;
    Writer w;
    if (Error err = Codec<M>::Encode(w, v); !err.ok()) {
      f.text.clear();
    } else {
      f.text = w.Take();
    }
    f.zero = Codec<M>::IsEmpty(v);
    return f;
  }
}

}  // namespace quenlow::json
