// printf-style formatting with the verbs and rules of the log formats the system quotes
// ("%s: %v %s %v", "create user: invalid user for home dir creation: [%s]").
//
// Verbs: %v (the natural form of any value), %s, %d, %q (quoted), %x %X %o %b (integers, or the
// bytes of a text in hex), %f %e %g (floats), %t (flags), %c (a character code), %p (pointers),
// %% (a percent sign). Flags "-", "+", "#", " ", "0", a width and a precision may precede the
// verb. An Error prints its message, or "<nil>" when it is success. Values of any type fmt can
// format are accepted and print as fmt's "{}" does. Mistakes never throw: a missing value prints
// "%!v(MISSING)", values left over are listed after "%!(EXTRA ", a verb that does not fit its
// value prints the value as %v would.
//
// Thread-safety: pure functions.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error/error.h"

namespace quenlow::log {
namespace internal {

struct Arg {
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool, kPointer, kNil };
  Kind kind = Kind::kNil;
  std::string text;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  const void* p = nullptr;
};

inline Arg TextArg(std::string s) {
  Arg a;
  a.kind = Arg::Kind::kText;
  a.text = std::move(s);
  return a;
}

template <typename T>
Arg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  Arg a;
  if constexpr (std::is_same_v<D, Error>) {
    if (v.ok()) return a;  // kNil prints "<nil>"
    return TextArg(v.message());
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return a;
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    return TextArg(std::string(1, v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return a;
    }
    return TextArg(std::string(std::string_view(v)));
  } else if constexpr (std::is_enum_v<D>) {
    return MakeArg(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::kSigned;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::kUnsigned;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::kFloat;
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = Arg::Kind::kPointer;
    a.p = static_cast<const void*>(v);
  } else {
    static_assert(fmt::is_formattable<D>::value, "log: no way to format this value");
    return TextArg(fmt::format("{}", v));
  }
  return a;
}

std::string Format(std::string_view format, const Arg* args, size_t count);
// Operands as %v, separated by blanks.
std::string Join(const Arg* args, size_t count);

}  // namespace internal

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  std::array<internal::Arg, sizeof...(A)> list = {internal::MakeArg(args)...};
  return internal::Format(format, list.data(), list.size());
}

// The operands as %v, separated by blanks.
template <typename... A>
std::string Sprint(const A&... args) {
  std::array<internal::Arg, sizeof...(A)> list = {internal::MakeArg(args)...};
  return internal::Join(list.data(), list.size());
}

}  // namespace quenlow::log
