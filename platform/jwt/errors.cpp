/*
 * Defines the accessors for the shared error values. Each holds a function-local static, built on
 * the first call under C++'s thread-safe initialisation, so use during another file's static
 * initialisation works and repeated calls return the same object.
 */
#include "platform/jwt/errors.h"

namespace quenlow::jwt {

#define QUENLOW_JWT_ERROR(name, text)          \
  const Error& name() {                        \
    static const Error err = Error::New(text); \
    return err;                                \
  }

QUENLOW_JWT_ERROR(ErrTokenMalformed, "token is malformed")
QUENLOW_JWT_ERROR(ErrTokenUnverifiable, "token is unverifiable")
QUENLOW_JWT_ERROR(ErrSignatureInvalid, "signature is invalid")
QUENLOW_JWT_ERROR(ErrInvalidKey, "key is invalid")
QUENLOW_JWT_ERROR(ErrTokenExpired, "token is expired")
QUENLOW_JWT_ERROR(ErrTokenUsedBeforeIssued, "token used before issued")
QUENLOW_JWT_ERROR(ErrTokenNotValidYet, "token is not valid yet")

#undef QUENLOW_JWT_ERROR

}  // namespace quenlow::jwt
