// JSON encoding and decoding of records and plain values.
//
//   Result<std::string> text = json::Encode(user);   // compact, exact bytes
//   Error err = json::Decode(body, user);             // onto the values user already holds
//
// Any type with a codec (codec.h) can be encoded or decoded: records with a field table
// (table.h), scalars, lists, maps, pointers, Raw and boost::json::value for ad-hoc replies.
// Parsing is Boost.JSON's: the input must be exactly one JSON value (white space around it is
// allowed, anything else after it is an error), in valid UTF-8.
//
// Thread-safety: these functions share no state and may run concurrently.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/json/codec.h"
#include "platform/json/table.h"
#include "platform/json/writer.h"

namespace quenlow::json {

// Parses text as one JSON value; errors say what is wrong and where.
Result<boost::json::value> Parse(std::string_view text);

template <typename T>
Error EncodeTo(Writer& w, const T& value) {
  return Codec<T>::Encode(w, value);
}

template <typename T>
Result<std::string> Encode(const T& value) {
  Writer w;
  if (Error err = Codec<T>::Encode(w, value); !err.ok()) return err;
  return w.Take();
}

// Decodes a parsed value onto out. On failure out may hold part of the input.
template <typename T>
Error DecodeValue(const boost::json::value& v, T& out) {
  DecodeContext ctx;
  return Codec<T>::Decode(v, out, ctx);
}

template <typename T>
Error Decode(std::string_view text, T& out) {
  Result<boost::json::value> v = Parse(text);
  if (!v.ok()) return v.error();
  return DecodeValue(*v, out);
}

// Reads the stream to its end and decodes it (for request bodies).
template <typename T>
Error Decode(io::Reader& in, T& out) {
  Result<std::string> text = io::ReadAll(in);
  if (!text.ok()) return text.error();
  return Decode(std::string_view(*text), out);
}

}  // namespace quenlow::json
