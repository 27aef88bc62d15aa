/*
 * Defines the shared error values, each built once during static initialisation. Comparison goes
 * by identity, so code must refer to these objects; building another error with the same text
 * gives one that does not match.
 */
#include "backend/errors/errors.h"

namespace quenlow::errors {

const Error ErrEmptyKey = Error::New("empty key");
const Error ErrExist = Error::New("the resource already exists");
const Error ErrNotExist = Error::New("the resource does not exist");
const Error ErrEmptyPassword = Error::New("password is empty");
const Error ErrEmptyUsername = Error::New("username is empty");
const Error ErrEmptyRequest = Error::New("empty request");
const Error ErrScopeIsRelative = Error::New("scope is a relative path");
const Error ErrInvalidDataType = Error::New("invalid data type");
const Error ErrIsDirectory = Error::New("file is directory");
const Error ErrInvalidOption = Error::New("invalid option");
const Error ErrInvalidAuthMethod = Error::New("invalid auth method");
// Reads the same as the system's message for EACCES, yet Is keeps the two apart.
const Error ErrPermissionDenied = Error::New("permission denied");
const Error ErrInvalidRequestParams = Error::New("invalid request params");
const Error ErrSourceIsParent = Error::New("source is parent");
const Error ErrRootUserDeletion = Error::New("user with id 1 can't be deleted");

}  // namespace quenlow::errors
