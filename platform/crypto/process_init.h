// Process-wide set-up of the cryptographic library.
#pragma once

namespace quenlow::crypto {

// Keeps OpenSSL's global state alive until the process is gone. By default OpenSSL frees its
// locks and tables from an exit handler, while detached threads (background refreshes, waits
// for commands run without waiting) may still be hashing or signing; those threads would then
// use freed locks. Call it first thing in main(), before any other OpenSSL use. Thread-safe;
// later calls do nothing.
void KeepStateUntilExit();

}  // namespace quenlow::crypto
