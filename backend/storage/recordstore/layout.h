// The record store's layout inside the key-value file, and the operations that keep it: the
// metadata bucket of every top-level bucket written to, the id counters, the unique and list
// indexes and the record entries. Every function works inside a transaction the caller owns and
// leaves rolling back to it, so a failure anywhere leaves the file as it was.
//
//   <kind>                       record bucket: encoded id -> record JSON
//     __kesto_metadata           "codec" -> json, "<field>counter" -> last id (int64 big-endian)
//     __kesto_index_<F>          unique: value -> id
//     __kesto_index_<F>          list: value "__" id -> id, with
//       kesto__ids               id -> the full key of that record's entry
//
// Zero values (empty text, 0, false) are never indexed.
//
// Thread-safety: as the transaction the buckets belong to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/tx.h"
#include "backend/storage/recordstore/kind.h"
#include "platform/error/error.h"
#include "platform/json/codec.h"

namespace quenlow::recordstore::layout {

inline constexpr std::string_view kDbBucket = "__kesto_db";
inline constexpr std::string_view kVersionKey = "version";
// The JSON string written as the file's layout version.
inline constexpr std::string_view kVersion = "\"2.0.0\"";
inline constexpr std::string_view kMetadataBucket = "__kesto_metadata";
inline constexpr std::string_view kCodecKey = "codec";
inline constexpr std::string_view kCodec = "json";
inline constexpr std::string_view kIndexPrefix = "__kesto_index_";
inline constexpr std::string_view kIdsBucket = "kesto__ids";
inline constexpr std::string_view kListSeparator = "__";
inline constexpr std::string_view kCounterSuffix = "counter";

std::string IndexBucketName(std::string_view field);

// Opens a top-level bucket for writing, creating it and its metadata ("codec" = json) when
// missing; a bucket whose metadata names another codec is refused with ErrDifferentCodec.
Result<kvfile::Bucket*> WritableBucket(kvfile::Tx& tx, std::string_view name);
// Like WritableBucket for a bucket that must exist already: nullptr when it does not.
Result<kvfile::Bucket*> ExistingWritableBucket(kvfile::Tx& tx, std::string_view name);

// Draws the next id of the counter of field (1 when none was drawn yet) and stores it.
Result<int64_t> NextId(kvfile::Bucket& records, std::string_view field);

// How PutRecord treats indexes.
enum class PutMode {
  // Save: every index follows the record, zero values remove their entries.
  kSave,
  // Update of one field: an indexed field other than the updated one keeps its entries when the
  // record's value of it is zero.
  kUpdate,
};

// Brings every index of kind up to date for rec and stores rec under its id (which must be
// set), replacing any earlier record with that id. updated_field names the field of a kUpdate.
Error PutRecord(kvfile::Bucket& records, const Kind& kind, RecordRef& rec, PutMode mode,
                std::string_view updated_field = {});

// Removes the index entries of the record stored under id_key, then the record. ErrNotFound when
// no record is stored there (after the index clean-up, which the caller then rolls back).
Error DeleteRecord(kvfile::Bucket& records, const Kind& kind, std::string_view id_key);

// The id key of the record whose field equals v through its index, the id itself for the id
// field. Nothing when no record matches; ErrNotFound when the index bucket is missing.
// field must be the id field or indexed.
Result<std::optional<std::string>> LookupKey(kvfile::Bucket& records, const Kind& kind,
                                             std::string_view field, const json::FieldValue& v);

// Calls fn with each record's key and JSON in key order, skipping nested buckets, until fn
// returns false or an error (which is returned).
Error ForEachRecord(
    kvfile::Bucket& records,
    const std::function<Result<bool>(std::string_view key, std::string_view json)>& fn);

}  // namespace quenlow::recordstore::layout
