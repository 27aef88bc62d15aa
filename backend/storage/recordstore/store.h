// Store: typed records, indexes, id counters and named values on one key-value file.
//
// Records of a kind with a field table (json::Table, with the storage attributes kId,
// kAutoIncrement, kUniqueIndex, kListIndex) are kept as their compact JSON form under their
// encoded id (key.h) in a bucket named after the kind; layout.h gives the layout, which is part
// of the file's format. Named values (the config bucket) are single JSON values under a key.
//
//   auto store = recordstore::Store::Open(path);        // 0600, one-second lock wait
//   users::User u{.Username = "alice"};
//   Error err = (*store)->Save(u);                        // u.ID is now 1
//   err = (*store)->One("Username", recordstore::Value("alice"), u);
//   auto links = (*store)->Select<share::Link>({recordstore::Eq("UserID", uint64_t{1})});
//
// Every operation is one transaction of the key-value file (read-only for lookups) and fails as
// a whole: a failed write leaves the file as it was. Errors are those of errors.h or the
// key-value file's, unchanged; a stored value that does not decode gives the JSON reader's error.
//
// Thread-safety: all methods may be called from any thread at once; writes are serialised by the
// key-value file, lookups run beside them on the last committed state.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/storage/kvfile/db.h"
#include "backend/storage/recordstore/errors.h"
#include "backend/storage/recordstore/key.h"
#include "backend/storage/recordstore/kind.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace quenlow::recordstore {

struct Options {
  // How long Open waits for the file lock.
  std::chrono::milliseconds lock_timeout{1000};
  // Opens the file under a shared lock; every write fails. The version entry is not written.
  bool read_only = false;
  // Commits without flushing to disk (atomic, not durable): for tests and bulk loads.
  bool no_sync = false;
};

// One equality condition of a select: the member named field equals value (numbers by numeric
// value whatever their width or sign, texts byte for byte).
struct Condition {
  std::string field;
  json::FieldValue value;
};

template <typename V>
Condition Eq(std::string_view field, const V& v) {
  return Condition{std::string(field), Value(v)};
}

class Store {
 public:
  // The permission bits of a new file.
  static constexpr mode_t kFileMode = 0600;

  // Opens or creates the database file and makes sure "__kesto_db" holds the layout version
  // (an existing version is kept whatever it says).
  static Result<std::unique_ptr<Store>> Open(const std::string& path, const Options& options = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Releases the file; later operations fail with the key-value file's "database not open".
  Error Close();
  // The file underneath, for tools that look at it directly.
  kvfile::DB& kv() { return *db_; }
  // The key-value file's Generation: unchanged while nothing was committed (or closed) since.
  uint64_t Generation() const { return db_->Generation(); }

  // Named values. key is the encoded key: a text is its own encoding (KeyOf for other kinds).

  // Decodes the value under key in bucket onto out; ErrNotFound without bucket or key.
  template <typename T>
  Error Get(std::string_view bucket, std::string_view key, T& out);
  // Hands the JSON stored under key in bucket to use, which sees it only during the call (it is
  // a view into the file); ErrNotFound without bucket or key. use's error is returned.
  Error View(std::string_view bucket, std::string_view key,
             const std::function<Error(std::string_view json)>& use) {
    return ViewValue(bucket, key, use);
  }
  // Stores value's JSON under key, creating the bucket (and its metadata) when missing.
  template <typename T>
  Error Set(std::string_view bucket, std::string_view key, const T& value);

  // Records.

  // Stores rec under its id, replacing a record with the same id, and brings its indexes up to
  // date. A zero id is drawn from the kind's counter (written into rec, where it stays even when
  // the save fails) or, without auto-increment, refused with ErrZeroID. A unique value held by
  // another record gives ErrAlreadyExists.
  template <json::HasJsonTable T>
  Error Save(T& rec);
  // Decodes onto out the first record whose member field equals value: by key for the id field,
  // through the index for an indexed one, by reading the records in key order otherwise.
  // ErrNotFound when none.
  template <json::HasJsonTable T>
  Error One(std::string_view field, const json::FieldValue& value, T& out);
  // One without the decoding: hands the stored JSON of that record to use, which sees it only
  // during the call (a view into the file). ErrNotFound when none; use's error is returned.
  template <json::HasJsonTable T>
  Error ViewOne(std::string_view field, const json::FieldValue& value,
                const std::function<Error(std::string_view json)>& use);
  // Decodes onto out the first record, in key order, meeting every condition; ErrNotFound when
  // none or when the kind's bucket does not exist.
  template <json::HasJsonTable T>
  Error SelectFirst(const std::vector<Condition>& where, T& out);
  // Every record meeting every condition, in key order; ErrNotFound when none.
  template <json::HasJsonTable T>
  Result<std::vector<T>> Select(const std::vector<Condition>& where);
  // Every record in key order; an empty list (no error) when there are none.
  template <json::HasJsonTable T>
  Result<std::vector<T>> All();
  // Removes the record with rec's id and its index entries; ErrNotFound when there is none.
  template <json::HasJsonTable T>
  Error Delete(const T& rec);
  // Sets the member field of the record stored under rec's id to value and writes it back with
  // its indexes. ErrNoID for a zero id, ErrNotFound without a stored record or without such a
  // member, ErrIncompatibleValue for a value the member cannot hold. An indexed member of the
  // stored record whose value is zero keeps its index entries unless it is field itself.
  template <json::HasJsonTable T>
  Error UpdateField(const T& rec, std::string_view field, const boost::json::value& value);
  // UpdateField with rec's own value of field.
  template <json::HasJsonTable T>
  Error UpdateField(const T& rec, std::string_view field);

 private:
  explicit Store(std::unique_ptr<kvfile::DB> db) : db_(std::move(db)) {}

  Error EnsureVersion();
  Error ViewValue(std::string_view bucket, std::string_view key,
                  const std::function<Error(std::string_view json)>& use);
  Error PutValue(std::string_view bucket, std::string_view key, std::string_view json);
  Error SaveRef(const Kind& kind, RecordRef& rec);
  Error ViewByKey(const Kind& kind, std::string_view field, const json::FieldValue& value,
                  const std::function<Error(std::string_view json)>& use);
  // Walks the records of kind in key order until visit returns false; a missing bucket is
  // ErrNotFound unless missing_ok.
  Error Scan(const Kind& kind, bool missing_ok,
             const std::function<Result<bool>(std::string_view json)>& visit);
  Error DeleteKey(const Kind& kind, std::string_view id_key);
  // Reads the record under id_key in a write transaction, hands its JSON to load (which decodes
  // it into the record rec refers to and changes field), then writes rec back.
  Error UpdateRecord(const Kind& kind, std::string_view id_key, std::string_view field,
                     RecordRef& rec, const std::function<Error(std::string_view json)>& load);
  static Error NoField(std::string_view kind, std::string_view field);

  template <json::HasJsonTable T>
  Error Matching(const std::vector<Condition>& where, bool missing_ok,
                 const std::function<Result<bool>(T&& rec, std::string_view json)>& take);
  template <json::HasJsonTable T>
  Error Update(const T& rec, std::string_view field, const std::function<Error(T& stored)>& set);

  std::unique_ptr<kvfile::DB> db_;
};

template <typename T>
Error Store::Get(std::string_view bucket, std::string_view key, T& out) {
  return ViewValue(bucket, key, [&out](std::string_view json) { return json::Decode(json, out); });
}

template <typename T>
Error Store::Set(std::string_view bucket, std::string_view key, const T& value) {
  Result<std::string> json = json::Encode(value);
  if (!json.ok()) return json.error();
  return PutValue(bucket, key, *json);
}

template <json::HasJsonTable T>
Error Store::Save(T& rec) {
  TypedRecordRef<T> ref(rec);
  return SaveRef(KindOf<T>(), ref);
}

template <json::HasJsonTable T>
Error Store::One(std::string_view field, const json::FieldValue& value, T& out) {
  if (T::JsonTable().Find(field) == nullptr) return NoField(T::JsonTable().kind(), field);
  const Kind& kind = KindOf<T>();
  if (field == kind.id_field || kind.Index(field) != nullptr) {
    return ViewByKey(kind, field, value,
                     [&out](std::string_view json) { return json::Decode(json, out); });
  }
  return SelectFirst({Condition{std::string(field), value}}, out);
}

template <json::HasJsonTable T>
Error Store::ViewOne(std::string_view field, const json::FieldValue& value,
                     const std::function<Error(std::string_view json)>& use) {
  if (T::JsonTable().Find(field) == nullptr) return NoField(T::JsonTable().kind(), field);
  const Kind& kind = KindOf<T>();
  if (field == kind.id_field || kind.Index(field) != nullptr) {
    return ViewByKey(kind, field, value, use);
  }
  bool found = false;
  Error err = Matching<T>({Condition{std::string(field), value}}, false,
                          [&](T&&, std::string_view json) -> Result<bool> {
                            found = true;
                            if (Error e = use(json); !e.ok()) return e;
                            return false;
                          });
  if (!err.ok()) return err;
  return found ? Error() : ErrNotFound;
}

template <json::HasJsonTable T>
Error Store::Matching(const std::vector<Condition>& where, bool missing_ok,
                      const std::function<Result<bool>(T&& rec, std::string_view json)>& take) {
  const json::Table<T>& table = T::JsonTable();
  std::vector<const json::Field<T>*> fields;
  for (const Condition& c : where) {
    const json::Field<T>* f = table.Find(c.field);
    if (f == nullptr) return NoField(table.kind(), c.field);
    fields.push_back(f);
  }
  return Scan(KindOf<T>(), missing_ok, [&](std::string_view json) -> Result<bool> {
    T rec{};
    if (Error err = json::Decode(json, rec); !err.ok()) return err;
    for (size_t i = 0; i < where.size(); ++i) {
      if (!json::SameValue(fields[i]->Value(rec), where[i].value)) return true;
    }
    return take(std::move(rec), json);
  });
}

template <json::HasJsonTable T>
Error Store::SelectFirst(const std::vector<Condition>& where, T& out) {
  bool found = false;
  Error err = Matching<T>(where, false, [&](T&&, std::string_view json) -> Result<bool> {
    found = true;
    if (Error e = json::Decode(json, out); !e.ok()) return e;
    return false;
  });
  if (!err.ok()) return err;
  return found ? Error() : ErrNotFound;
}

template <json::HasJsonTable T>
Result<std::vector<T>> Store::Select(const std::vector<Condition>& where) {
  std::vector<T> out;
  Error err = Matching<T>(where, false, [&](T&& rec, std::string_view) -> Result<bool> {
    out.push_back(std::move(rec));
    return true;
  });
  if (!err.ok()) return err;
  if (out.empty()) return ErrNotFound;
  return out;
}

template <json::HasJsonTable T>
Result<std::vector<T>> Store::All() {
  std::vector<T> out;
  Error err = Matching<T>({}, true, [&](T&& rec, std::string_view) -> Result<bool> {
    out.push_back(std::move(rec));
    return true;
  });
  if (!err.ok()) return err;
  return out;
}

template <json::HasJsonTable T>
Error Store::Delete(const T& rec) {
  const json::Field<T>* id = T::JsonTable().IdField();
  if (id == nullptr) return ErrNoID;
  return DeleteKey(KindOf<T>(), EncodeKey(id->Value(rec)));
}

template <json::HasJsonTable T>
Error Store::Update(const T& rec, std::string_view field,
                    const std::function<Error(T& stored)>& set) {
  const json::Table<T>& table = T::JsonTable();
  const json::Field<T>* id = table.IdField();
  if (id == nullptr || id->IsZero(rec)) return ErrNoID;
  json::FieldValue id_value = id->Value(rec);
  T stored{};
  TypedRecordRef<T> ref(stored);
  return UpdateRecord(
      KindOf<T>(), EncodeKey(id_value), field, ref, [&](std::string_view json) -> Error {
        if (Error err = json::Decode(json, stored); !err.ok()) return err;
        if (table.Find(field) == nullptr) return ErrNotFound;
        if (Error err = set(stored); !err.ok()) return err;
        // The record stays under its key: a field update cannot move it.
        if (!json::SameValue(id->Value(stored), id_value)) {
          return Error::New(fmt::format(
              "recordstore: the id field {} cannot be changed by a field update", id->name()));
        }
        return {};
      });
}

template <json::HasJsonTable T>
Error Store::UpdateField(const T& rec, std::string_view field, const boost::json::value& value) {
  return Update<T>(rec, field, [&](T& stored) -> Error {
    if (!T::JsonTable().Find(field)->Set(stored, value).ok()) return ErrIncompatibleValue;
    return {};
  });
}

template <json::HasJsonTable T>
Error Store::UpdateField(const T& rec, std::string_view field) {
  return Update<T>(rec, field, [&](T& stored) -> Error {
    if (!T::JsonTable().CopyField(field, rec, stored)) return ErrIncompatibleValue;
    return {};
  });
}

}  // namespace quenlow::recordstore
