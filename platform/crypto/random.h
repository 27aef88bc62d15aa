// Bytes from the operating system's cryptographic random source (getrandom(2)).
//
// Use these for anything an attacker must not guess: salts, share hashes and tokens, generated
// passwords and signing keys.
//
// Thread-safety: safe from any thread; the kernel source keeps no state in this process.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"

namespace quenlow::crypto {

// Fills buf[0, n) with random bytes. Blocks only while the kernel pool is not yet initialised
// (early boot). Fails with the OS error when the source cannot be read; buf is then unspecified.
Error FillRandom(void* buf, size_t n);

// n random bytes as a byte string.
Result<std::string> RandomBytes(size_t n);

}  // namespace quenlow::crypto
