// The error values of the record store. Each is a process-wide constant compared by identity
// (Is(err, recordstore::ErrNotFound)); the backends map some of them onto the shared errors.
// Errors of the key-value file underneath pass through unchanged.
//
// Thread-safety: immutable; shared freely.
#pragma once

#include "platform/error/error.h"

namespace quenlow::recordstore {

// No bucket, no entry or no matching record.
inline const Error ErrNotFound = Error::New("not found");
// A unique index already maps the value to another record.
inline const Error ErrAlreadyExists = Error::New("already exists");
// Saving a record whose id is zero and not drawn from a counter.
inline const Error ErrZeroID = Error::New("id field must not be a zero value");
// Updating a record whose id is zero, or of a kind without an id field.
inline const Error ErrNoID = Error::New("missing struct tag id or ID field");
// Writing to a bucket whose metadata names another value encoding than JSON.
inline const Error ErrDifferentCodec =
    Error::New("the selected codec is incompatible with this bucket");
// Updating a field with a value of another kind.
inline const Error ErrIncompatibleValue = Error::New("incompatible value");

}  // namespace quenlow::recordstore
