/*
 * Keeps the records of a kind, their index entries and their id counters in step inside nested
 * buckets of a key-value file. A writer first gets the record bucket through WritableBucket or
 * ExistingWritableBucket, which check its codec; PutRecord then settles the indexes before storing
 * the JSON, and DeleteRecord clears them before removing the record. LookupKey goes the other way,
 * from a field value to the id key under which the caller reads the record.
 */
#include "backend/storage/recordstore/layout.h"

#include <fmt/format.h>

#include <limits>

#include "backend/storage/kvfile/cursor.h"
#include "backend/storage/recordstore/errors.h"
#include "backend/storage/recordstore/key.h"

namespace quenlow::recordstore::layout {
namespace {

// Makes sure a bucket being written to holds JSON values.
Error CheckCodec(kvfile::Bucket& bucket) {
  // A metadata bucket without a codec entry is refused like one naming another codec; only a
  // bucket with no metadata at all gets stamped.
  if (kvfile::Bucket* meta = bucket.GetBucket(kMetadataBucket)) {
    std::optional<std::string_view> codec = meta->Get(kCodecKey);
    if (!codec || *codec != kCodec) return ErrDifferentCodec;
    return {};
  }
  Result<kvfile::Bucket*> meta = bucket.CreateBucket(kMetadataBucket);
  if (!meta.ok()) return meta.error();
  return (*meta)->Put(kCodecKey, kCodec);
}

// The index maps value to id with no reverse map, so this walks it from the start and its cost
// grows with the index. Stopping at the first match is enough, because IndexUnique removes a
// record's old entry before adding a new one. Finding no entry is a success.
Error UnindexUnique(kvfile::Bucket& index, std::string_view id_key) {
  kvfile::Cursor c = index.Cursor();
  for (auto item = c.First(); item; item = c.Next()) {
    if (!item->is_bucket && item->value == id_key) return c.Delete();
  }
  return {};
}

// The ids bucket holds the full key of the record's entry, so no scan is needed. When the bucket
// or the entry is missing, the record is not indexed and there is nothing to do.
Error UnindexList(kvfile::Bucket& index, std::string_view id_key) {
  kvfile::Bucket* ids = index.GetBucket(kIdsBucket);
  if (ids == nullptr) return {};
  std::optional<std::string_view> entry = ids->Get(id_key);
  if (!entry) return {};
  std::string full(*entry);  // the view dies with the change below
  if (Error err = index.Delete(full); !err.ok()) return err;
  return ids->Delete(id_key);
}

Error Unindex(kvfile::Bucket& index, const IndexDef& def, std::string_view id_key) {
  return def.unique ? UnindexUnique(index, id_key) : UnindexList(index, id_key);
}

// A record that already holds the value returns early, without the scan in UnindexUnique. A value
// held by another id fails before anything is removed. When id 1 changes from alice to bob, the
// alice entry is deleted and then bob is stored with id 1.
Error IndexUnique(kvfile::Bucket& index, std::string_view value_key, std::string_view id_key) {
  if (std::optional<std::string_view> holder = index.Get(value_key)) {
    if (*holder == id_key) return {};
    return ErrAlreadyExists;
  }
  if (Error err = UnindexUnique(index, id_key); !err.ok()) return err;
  return index.Put(value_key, id_key);
}

// The id is part of the key so that several records can share a value: /docs with id aBcD1234 is
// stored as /docs__aBcD1234.
Error IndexList(kvfile::Bucket& index, std::string_view value_key, std::string_view id_key) {
  std::string full = fmt::format("{}{}{}", value_key, kListSeparator, id_key);
  // The exact entry, not every key that merely starts with the value and the separator: a value
  // that itself contains the separator must not pass for this one.
  std::optional<std::string_view> present = index.Get(full);
  if (present && *present == id_key) return {};
  // The old entry has to go before the ids bucket is overwritten below, since that bucket is where
  // its full key is found.
  if (Error err = UnindexList(index, id_key); !err.ok()) return err;
  if (Error err = index.Put(full, id_key); !err.ok()) return err;
  Result<kvfile::Bucket*> ids = index.CreateBucketIfNotExists(kIdsBucket);
  if (!ids.ok()) return ids.error();
  return (*ids)->Put(id_key, full);
}

// The id of the first list entry for value_key; only entries whose key is exactly the value, the
// separator and their own id count.
std::optional<std::string> FirstListed(kvfile::Bucket& index, std::string_view value_key) {
  std::string prefix = fmt::format("{}{}", value_key, kListSeparator);
  kvfile::Cursor c = index.Cursor();
  // Keys are sorted, so those with the prefix lie side by side and the first one without it ends
  // the search.
  for (auto item = c.Seek(prefix); item && item->key.starts_with(prefix); item = c.Next()) {
    // For the value kesto the prefix kesto__ also matches the nested bucket kesto__ids, which is
    // no list entry.
    if (item->is_bucket) continue;
    // Looking up a gives the prefix a__, which also matches a__b__7, the entry of value a__b and
    // id 7. Its key has 7 characters against 3 + 1 here, so it is passed over.
    if (item->key.size() == prefix.size() + item->value.size() &&
        item->key.ends_with(item->value)) {
      return std::string(item->value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string IndexBucketName(std::string_view field) {
  return fmt::format("{}{}", kIndexPrefix, field);
}

Result<kvfile::Bucket*> WritableBucket(kvfile::Tx& tx, std::string_view name) {
  Result<kvfile::Bucket*> bucket = tx.CreateBucketIfNotExists(name);
  if (!bucket.ok()) return bucket.error();
  if (Error err = CheckCodec(**bucket); !err.ok()) return err;
  return *bucket;
}

Result<kvfile::Bucket*> ExistingWritableBucket(kvfile::Tx& tx, std::string_view name) {
  kvfile::Bucket* bucket = tx.Bucket(name);
  // A missing bucket is a success that carries a null pointer, so callers must test the pointer as
  // well as ok().
  if (bucket == nullptr) return bucket;
  if (Error err = CheckCodec(*bucket); !err.ok()) return err;
  return bucket;
}

Result<int64_t> NextId(kvfile::Bucket& records, std::string_view field) {
  Result<kvfile::Bucket*> meta = records.CreateBucketIfNotExists(kMetadataBucket);
  if (!meta.ok()) return meta.error();
  std::string key = fmt::format("{}{}", field, kCounterSuffix);
  int64_t last = 0;
  if (std::optional<std::string_view> stored = (*meta)->Get(key)) {
    std::optional<int64_t> n = DecodeCounter(*stored);
    // Starting again from 0 would hand out ids that stored records may already use, so an
    // undecodable counter is an error.
    if (!n) {
      return Error::New(
          fmt::format("recordstore: counter {} holds {} bytes, not 8", key, stored->size()));
    }
    last = *n;
  }
  // Adding 1 to the largest int64_t would be signed overflow, which is undefined behaviour, so the
  // draw stops before it.
  if (last == std::numeric_limits<int64_t>::max()) {
    return Error::New(fmt::format("recordstore: counter {} is exhausted", key));
  }
  int64_t next = last + 1;
  if (Error err = (*meta)->Put(key, EncodeCounter(next)); !err.ok()) return err;
  return next;
}

Error PutRecord(kvfile::Bucket& records, const Kind& kind, RecordRef& rec, PutMode mode,
                std::string_view updated_field) {
  std::string id_key = EncodeKey(rec.Field(kind.id_field));
  for (const IndexDef& def : kind.indexes) {
    // Created even when the record's value is zero, so that a later lookup on this field finds an
    // empty index and reports no match instead of a missing index.
    Result<kvfile::Bucket*> index = records.CreateBucketIfNotExists(IndexBucketName(def.field));
    if (!index.ok()) return index.error();
    json::FieldValue v = rec.Field(def.field);
    if (v.zero) {
      if (mode == PutMode::kUpdate && def.field != updated_field) continue;
      if (Error err = Unindex(**index, def, id_key); !err.ok()) return err;
      continue;
    }
    std::string value_key = EncodeKey(v);
    Error err = def.unique ? IndexUnique(**index, value_key, id_key)
                           : IndexList(**index, value_key, id_key);
    if (!err.ok()) return err;
  }
  Result<std::string> json = rec.Encode();
  if (!json.ok()) return json.error();
  return records.Put(id_key, *json);
}

Error DeleteRecord(kvfile::Bucket& records, const Kind& kind, std::string_view id_key) {
  for (const IndexDef& def : kind.indexes) {
    Result<kvfile::Bucket*> index = records.CreateBucketIfNotExists(IndexBucketName(def.field));
    if (!index.ok()) return index.error();
    if (Error err = Unindex(**index, def, id_key); !err.ok()) return err;
  }
  if (!records.Get(id_key)) return ErrNotFound;
  return records.Delete(id_key);
}

Result<std::optional<std::string>> LookupKey(kvfile::Bucket& records, const Kind& kind,
                                             std::string_view field, const json::FieldValue& v) {
  // The id key is computed from the operand alone, without touching the index or the records, so a
  // key returned here does not show that the record exists.
  if (field == kind.id_field) {
    std::optional<json::FieldValue> id = Coerce(kind.id_like, v);
    if (!id) return std::optional<std::string>();
    return std::optional<std::string>(EncodeKey(*id));
  }
  const IndexDef* def = kind.Index(field);
  if (def == nullptr) {
    return Error::New(fmt::format("recordstore: field {} of {} has no index", field, kind.name));
  }
  kvfile::Bucket* index = records.GetBucket(IndexBucketName(field));
  if (index == nullptr) return ErrNotFound;
  std::optional<json::FieldValue> asked = Coerce(def->like, v);
  // An operand that does not fit the field's type, such as the text 5 for a number, is no match
  // rather than an error. Zero ends here too, because zero values have no index entries to find.
  if (!asked || asked->zero) return std::optional<std::string>();
  std::string value_key = EncodeKey(*asked);
  if (def->unique) {
    std::optional<std::string_view> id = index->Get(value_key);
    if (!id) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*id));
  }
  return FirstListed(*index, value_key);
}

Error ForEachRecord(
    kvfile::Bucket& records,
    const std::function<Result<bool>(std::string_view key, std::string_view json)>& fn) {
  kvfile::Cursor c = records.Cursor();
  for (auto item = c.First(); item; item = c.Next()) {
    // Index and metadata buckets sit among the record keys, so the cursor meets them as well.
    if (item->is_bucket) continue;
    Result<bool> more = fn(item->key, item->value);
    if (!more.ok()) return more.error();
    if (!*more) break;
  }
  return {};
}

}  // namespace quenlow::recordstore::layout
