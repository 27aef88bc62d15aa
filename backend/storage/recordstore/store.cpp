/*
 * Runs each store operation as one transaction on the key-value file, View for reading and Update
 * for writing, and leaves the bucket work to the layout functions. Record types arrive only as a
 * Kind, a RecordRef and callbacks that take JSON, so nothing here depends on a record's C++ type.
 * Open comes first and makes sure a writable file carries a layout version.
 */
#include "backend/storage/recordstore/store.h"

#include <fmt/format.h>

#include "backend/storage/recordstore/layout.h"
#include "platform/json/json.h"

namespace quenlow::recordstore {

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, const Options& options) {
  kvfile::Options kv;
  kv.lock_timeout = options.lock_timeout;
  kv.read_only = options.read_only;
  kv.no_sync = options.no_sync;
  Result<std::unique_ptr<kvfile::DB>> db = kvfile::DB::Open(path, kFileMode, kv);
  if (!db.ok()) return db.error();
  std::unique_ptr<Store> store(new Store(std::move(*db)));
  // EnsureVersion may write, so a read-only store skips it and takes the file as it is.
  if (!options.read_only) {
    if (Error err = store->EnsureVersion(); !err.ok()) {
      (void)store->Close();  // the version check's error is the one to report
      return err;
    }
  }
  return store;
}

// A destructor has no one to report to; callers that care call Close themselves.
Store::~Store() { (void)Close(); }

Error Store::Close() { return db_->Close(); }

// Reads first and writes in a second transaction only when needed, so opening a file that already
// has a version changes nothing in it.
Error Store::EnsureVersion() {
  bool missing = false;
  Error err = ViewValue(layout::kDbBucket, layout::kVersionKey, [&](std::string_view json) {
    if (json.empty()) {
      missing = true;
      return Error();
    }
    // Only an empty text counts as missing; anything else that is stored stays as it is.
    Result<boost::json::value> v = json::Parse(json);
    missing = v.ok() && v->is_string() && v->get_string().empty();
    return Error();
  });
  // In a new file the bucket itself is absent, so the callback above never ran and missing is
  // still false at this point.
  if (Is(err, ErrNotFound)) {
    missing = true;
  } else if (!err.ok()) {
    return err;
  }
  if (!missing) return {};
  return PutValue(layout::kDbBucket, layout::kVersionKey, layout::kVersion);
}

// The callback runs while the read transaction is open and is handed a view, so it should decode
// or copy what it needs before returning.
Error Store::ViewValue(std::string_view bucket, std::string_view key,
                       const std::function<Error(std::string_view json)>& use) {
  return db_->View([&](kvfile::Tx& tx) -> Error {
    kvfile::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return ErrNotFound;
    std::optional<std::string_view> value = b->Get(key);
    if (!value) return ErrNotFound;
    return use(*value);
  });
}

// The text is stored unparsed in a bucket marked as holding JSON, so callers must pass encoded
// JSON; this is why the version constant carries its own quotes.
Error Store::PutValue(std::string_view bucket, std::string_view key, std::string_view json) {
  return db_->Update([&](kvfile::Tx& tx) -> Error {
    Result<kvfile::Bucket*> b = layout::WritableBucket(tx, bucket);
    if (!b.ok()) return b.error();
    return (*b)->Put(key, json);
  });
}

Error Store::SaveRef(const Kind& kind, RecordRef& rec) {
  if (kind.id_field.empty()) return ErrNoID;
  // A zero id asks for a new one. The choice is made before the transaction opens, so a record
  // that cannot be saved for lack of an id starts no write.
  bool draw = rec.Field(kind.id_field).zero;
  if (draw && !kind.auto_increment) return ErrZeroID;
  return db_->Update([&](kvfile::Tx& tx) -> Error {
    Result<kvfile::Bucket*> records = layout::WritableBucket(tx, kind.name);
    if (!records.ok()) return records.error();
    if (draw) {
      Result<int64_t> id = layout::NextId(**records, kind.id_field);
      if (!id.ok()) return id.error();
      // Must come before PutRecord, which takes the record's key from this field and encodes the
      // field into the JSON.
      if (Error err = rec.SetId(*id); !err.ok()) return err;
    }
    return layout::PutRecord(**records, kind, rec, layout::PutMode::kSave);
  });
}

Error Store::ViewByKey(const Kind& kind, std::string_view field, const json::FieldValue& value,
                       const std::function<Error(std::string_view json)>& use) {
  return db_->View([&](kvfile::Tx& tx) -> Error {
    kvfile::Bucket* records = tx.Bucket(kind.name);
    if (records == nullptr) return ErrNotFound;
    Result<std::optional<std::string>> key = layout::LookupKey(*records, kind, field, value);
    if (!key.ok()) return key.error();
    if (!*key) return ErrNotFound;
    // For the id field LookupKey only encodes the operand, so this read is what finds out whether
    // the record exists.
    std::optional<std::string_view> json = records->Get(**key);
    if (!json) return ErrNotFound;
    return use(*json);
  });
}

Error Store::Scan(const Kind& kind, bool missing_ok,
                  const std::function<Result<bool>(std::string_view json)>& visit) {
  return db_->View([&](kvfile::Tx& tx) -> Error {
    kvfile::Bucket* records = tx.Bucket(kind.name);
    // The bucket is missing until the kind is first written. One emptied by deletes remains, so
    // scanning it succeeds with no visits whatever missing_ok says.
    if (records == nullptr) return missing_ok ? Error() : ErrNotFound;
    return layout::ForEachRecord(
        *records, [&](std::string_view, std::string_view json) { return visit(json); });
  });
}

Error Store::DeleteKey(const Kind& kind, std::string_view id_key) {
  return db_->Update([&](kvfile::Tx& tx) -> Error {
    // Unlike WritableBucket this creates nothing, so deleting from a kind that was never saved
    // just ends in ErrNotFound.
    Result<kvfile::Bucket*> records = layout::ExistingWritableBucket(tx, kind.name);
    if (!records.ok()) return records.error();
    if (*records == nullptr) return ErrNotFound;
    return layout::DeleteRecord(**records, kind, id_key);
  });
}

// Reads the stored JSON, lets load bring rec up to date from it and writes rec back, all in one
// write transaction so that the read and the write belong together. After load, rec must hold the
// whole record including its id, since PutRecord takes the key from rec and not from id_key.
Error Store::UpdateRecord(const Kind& kind, std::string_view id_key, std::string_view field,
                          RecordRef& rec, const std::function<Error(std::string_view json)>& load) {
  return db_->Update([&](kvfile::Tx& tx) -> Error {
    Result<kvfile::Bucket*> records = layout::ExistingWritableBucket(tx, kind.name);
    if (!records.ok()) return records.error();
    if (*records == nullptr) return ErrNotFound;
    std::optional<std::string_view> json = (*records)->Get(id_key);
    if (!json) return ErrNotFound;
    // load has to be done with the view before PutRecord runs, because changing the bucket can end
    // the view.
    if (Error err = load(*json); !err.ok()) return err;
    return layout::PutRecord(**records, kind, rec, layout::PutMode::kUpdate, field);
  });
}

Error Store::NoField(std::string_view kind, std::string_view field) {
  return Error::New(fmt::format("recordstore: {} has no field {}", kind, field));
}

}  // namespace quenlow::recordstore
