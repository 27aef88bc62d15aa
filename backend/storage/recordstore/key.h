// Key encoding: the bytes under which record ids, named values and indexed values are stored.
//
//   text, byte string      its bytes, no terminator and no length
//   integers               their own width, big-endian (two's complement when signed)
//   anything else          its JSON text
//
// So records keyed by an unsigned 64-bit id sort by id, and texts by their bytes. These bytes are
// part of the database file's format.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/codec.h"

namespace quenlow::recordstore {

// A text as a lookup or condition operand.
json::FieldValue Value(std::string_view text);
// An operand already made.
inline json::FieldValue Value(const json::FieldValue& v) { return v; }
// Any other value with a JSON codec.
template <typename V>
requires(!std::is_convertible_v<const V&, std::string_view>) json::FieldValue Value(const V& v) {
  return json::ValueOf(v);
}

std::string EncodeKey(const json::FieldValue& v);

template <typename V>
std::string KeyOf(const V& v) {
  return EncodeKey(Value(v));
}

// v seen with the kind and width of like (a member's zero value), so that an operand asked for
// with another integer width or signedness finds the key the member was stored under. Nothing
// when v's number does not fit like's type (no stored key can then match). Values of other kinds
// are returned as they are.
std::optional<json::FieldValue> Coerce(const json::FieldValue& like, const json::FieldValue& v);

// The big-endian signed 64-bit form used by the id counters, and its reverse (nothing unless the
// bytes are exactly eight).
std::string EncodeCounter(int64_t n);
std::optional<int64_t> DecodeCounter(std::string_view bytes);

}  // namespace quenlow::recordstore
