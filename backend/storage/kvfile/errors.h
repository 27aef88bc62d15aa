// The error values of the key-value store. Each is a process-wide constant compared by identity
// (Is(err, ErrTimeout)); structural damage found while reading is reported as a wrap of
// ErrInvalid that names the page.
//
// Thread-safety: immutable; shared freely.
#pragma once

#include "platform/error/error.h"

namespace quenlow::kvfile {

// The file lock was not obtained within the lock time-out.
inline const Error ErrTimeout = Error::New("timeout");
// What programs tell people for ErrTimeout: the server keeps the lock for as long as it runs.
inline constexpr char kInUseMessage[] = "in use by another process; is a server running?";
// The file is not a database file, or a page in it is damaged.
inline const Error ErrInvalid = Error::New("invalid database");
inline const Error ErrVersionMismatch = Error::New("version mismatch");
inline const Error ErrChecksum = Error::New("checksum error");
inline const Error ErrKeyRequired = Error::New("key required");
inline const Error ErrKeyTooLarge = Error::New("key too large");
inline const Error ErrValueTooLarge = Error::New("value too large");
// A plain value where a bucket is, or a bucket where a plain value is.
inline const Error ErrIncompatibleValue = Error::New("incompatible value");
inline const Error ErrBucketExists = Error::New("bucket already exists");
inline const Error ErrBucketNotFound = Error::New("bucket not found");
inline const Error ErrBucketNameRequired = Error::New("bucket name required");
inline const Error ErrTxNotWritable = Error::New("tx not writable");
inline const Error ErrTxClosed = Error::New("tx closed");
inline const Error ErrDatabaseNotOpen = Error::New("database not open");
inline const Error ErrDatabaseReadOnly = Error::New("database is in read-only mode");
inline const Error ErrFileSizeTooSmall = Error::New("file size too small");
inline const Error ErrMmapTooLarge = Error::New("mmap too large");
// Commit or Rollback called inside View/Update, which end the transaction themselves.
inline const Error ErrManagedTx = Error::New("managed tx commit not allowed");

}  // namespace quenlow::kvfile
