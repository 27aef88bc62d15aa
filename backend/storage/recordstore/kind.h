// Kind: what the record store needs to know about a record type, read from its field table
// (which never changes) once per type: the bucket name, the id field (and whether it is drawn from a counter) and
// the indexed fields. RecordRef gives the store's untyped core access to one record of the kind.
//
// Thread-safety: Kind is a plain value; KindOf's is built once and only read after. A RecordRef
// refers to a record owned by the caller and is used by one thread.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/json.h"

namespace quenlow::recordstore {

struct IndexDef {
  std::string field;
  bool unique = false;
  // The member's zero value: its kind and width for coercing lookup operands.
  json::FieldValue like;
};

struct Kind {
  // The record bucket's name ("User").
  std::string name;
  // Empty when the kind declares no id field.
  std::string id_field;
  bool auto_increment = false;
  json::FieldValue id_like;
  std::vector<IndexDef> indexes;

  const IndexDef* Index(std::string_view field) const {
    for (const IndexDef& def : indexes) {
      if (def.field == field) return &def;
    }
    return nullptr;
  }
};

template <json::HasJsonTable T>
Kind BuildKind() {
  const json::Table<T>& table = T::JsonTable();
  const T zero{};
  Kind kind;
  kind.name = table.kind();
  if (const json::Field<T>* id = table.IdField()) {
    kind.id_field = id->name();
    kind.auto_increment = id->Has(json::kAutoIncrement);
    kind.id_like = id->Value(zero);
  }
  for (const json::Field<T>& f : table.fields()) {
    bool unique = f.Has(json::kUniqueIndex);
    if (!unique && !f.Has(json::kListIndex)) continue;
    kind.indexes.push_back(IndexDef{f.name(), unique, f.Value(zero)});
  }
  return kind;
}

// The Kind of T, built on first use.
template <json::HasJsonTable T>
const Kind& KindOf() {
  static const Kind kind = BuildKind<T>();
  return kind;
}

// One record seen by the untyped core.
class RecordRef {
 public:
  virtual ~RecordRef() = default;
  // The value of a member named in the Kind (id or indexed field).
  virtual json::FieldValue Field(std::string_view name) const = 0;
  // Writes a freshly drawn id into the id field.
  virtual Error SetId(int64_t id) = 0;
  // The record's compact JSON form, the stored value.
  virtual Result<std::string> Encode() const = 0;
};

template <json::HasJsonTable T>
class TypedRecordRef final : public RecordRef {
 public:
  explicit TypedRecordRef(T& rec) : rec_(rec) {}

  json::FieldValue Field(std::string_view name) const override {
    const json::Field<T>* f = T::JsonTable().Find(name);
    if (f == nullptr) return json::FieldValue{};
    return f->Value(rec_);
  }
  Error SetId(int64_t id) override {
    const json::Field<T>* f = T::JsonTable().IdField();
    if (f == nullptr) return Error::New("recordstore: the record has no id field");
    return f->Set(rec_, boost::json::value(id));
  }
  Result<std::string> Encode() const override { return json::Encode(rec_); }

 private:
  T& rec_;
};

}  // namespace quenlow::recordstore
