// The shared error values of the system.
//
// Each value is one process-wide constant with a fixed message; callers compare with
// Is(err, errors::ErrNotExist) or by identity (err == errors::ErrNotExist), never by message.
// The values are created during static initialisation of this library, so they must not be
// used from other static initialisers.
//
// Thread-safety: the values are immutable and may be used from any thread.
#pragma once

#include "platform/error/error.h"

namespace quenlow::errors {

extern const Error ErrEmptyKey;              // "empty key"
extern const Error ErrExist;                 // "the resource already exists"
extern const Error ErrNotExist;              // "the resource does not exist"
extern const Error ErrEmptyPassword;         // "password is empty"
extern const Error ErrEmptyUsername;         // "username is empty"
extern const Error ErrEmptyRequest;          // "empty request"
extern const Error ErrScopeIsRelative;       // "scope is a relative path"
extern const Error ErrInvalidDataType;       // "invalid data type"
extern const Error ErrIsDirectory;           // "file is directory"
extern const Error ErrInvalidOption;         // "invalid option"
extern const Error ErrInvalidAuthMethod;     // "invalid auth method"
extern const Error ErrPermissionDenied;      // "permission denied"
extern const Error ErrInvalidRequestParams;  // "invalid request params"
extern const Error ErrSourceIsParent;        // "source is parent"
extern const Error ErrRootUserDeletion;      // "user with id 1 can't be deleted"

}  // namespace quenlow::errors
