// The error values of the token codec and the claim checks. Each is a process-wide value compared
// by identity (Is); the errors returned usually carry a more precise message but keep the
// identity of one of these.
//
// Thread-safety: immutable values; safe from any thread.
#pragma once

#include "platform/error/error.h"

namespace quenlow::jwt {

// "token is malformed": not three base64url parts, bad JSON, claims of the wrong type, too big.
const Error& ErrTokenMalformed();
// "token is unverifiable": a signing method other than HS256, HS384 and HS512 ("none" too).
const Error& ErrTokenUnverifiable();
// "signature is invalid": the signature does not match the key.
const Error& ErrSignatureInvalid();
// "key is invalid": an empty signing key.
const Error& ErrInvalidKey();
// "token is expired", "token used before issued", "token is not valid yet".
const Error& ErrTokenExpired();
const Error& ErrTokenUsedBeforeIssued();
const Error& ErrTokenNotValidYet();

}  // namespace quenlow::jwt
