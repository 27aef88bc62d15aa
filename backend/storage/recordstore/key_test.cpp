/*
 * Pins the exact bytes that values become when used as keys, and the rules for turning a lookup
 * operand into the type of the field it is compared with. Both tests walk a table of named cases,
 * so a failure prints the name of its case.
 */
#include "backend/storage/recordstore/key.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::recordstore {
namespace {

// Appends one byte at a time, so zero bytes in the middle are kept; a string built from a plain
// literal would end at the first of them.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(KeyTest, Encoding) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"text", KeyOf(std::string("alice")), "alice"},
      {"text view", EncodeKey(Value("/docs")), "/docs"},
      {"byte string", KeyOf(json::Bytes{0, 1, 255}), Bytes({0, 1, 255})},
      {"uint64", KeyOf(uint64_t{1}), Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
      {"uint64 large", KeyOf(uint64_t{0x0102030405060708}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"int64 negative", KeyOf(int64_t{-2}), Bytes({255, 255, 255, 255, 255, 255, 255, 254})},
      {"int32", KeyOf(int32_t{258}), Bytes({0, 0, 1, 2})},
      {"uint16", KeyOf(uint16_t{258}), Bytes({1, 2})},
      {"int8", KeyOf(int8_t{-1}), Bytes({255})},
      {"bool", KeyOf(true), "true"},
      {"double", KeyOf(1.5), "1.5"},
      {"list", KeyOf(std::vector<std::string>{"a"}), R"(["a"])"},
      {"counter", EncodeCounter(1), Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The 1 sits in the second-lowest byte, so reading big-endian gives 1 * 256.
  EXPECT_EQ(DecodeCounter(Bytes({0, 0, 0, 0, 0, 0, 1, 0})), 256);
  EXPECT_EQ(DecodeCounter("short"), std::nullopt);
}

TEST(KeyTest, Coerce) {
  // These operands are zero because only their kind and width matter to Coerce.
  json::FieldValue u64 = Value(uint64_t{0}), i64 = Value(int64_t{0}), u8 = Value(uint8_t{0});
  struct Case {
    const char* name;
    json::FieldValue like, v;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"int to uint64", u64, Value(5), Bytes({0, 0, 0, 0, 0, 0, 0, 5})},
      {"uint to int64", i64, Value(uint16_t{5}), Bytes({0, 0, 0, 0, 0, 0, 0, 5})},
      {"negative to unsigned", u64, Value(-1), std::nullopt},
      {"too large for uint8", u8, Value(256), std::nullopt},
      {"integral float", u64, Value(2.0), Bytes({0, 0, 0, 0, 0, 0, 0, 2})},
      {"fraction", u64, Value(2.5), std::nullopt},
      {"text to number", u64, Value("5"), std::nullopt},
      {"number to text", Value(""), Value(5), std::nullopt},
      {"text", Value(""), Value("x"), "x"},
  };
  for (const Case& c : cases) {
    std::optional<json::FieldValue> got = Coerce(c.like, c.v);
    // Stopping here on a mismatch means that want holds a value whenever got does, so the
    // dereference below cannot hit an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(EncodeKey(*got), *c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quenlow::recordstore
