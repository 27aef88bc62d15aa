// How the C library's allocator is set up for a long-running server.
//
// glibc serves a request of at least the mmap threshold with a mapping of its own, returned to
// the system when freed. By default that threshold moves up to the size of any mapped block
// freed (up to 32 MiB), and the trim threshold to twice that: once one big listing has been read
// and dropped, the blocks of the next ones (a folder's entries while it is read, several MiB for
// 100,000 of them) are carved out of the threads' arenas instead, and each arena keeps what they
// leave. A server grew by 25 MiB over six refreshes of one such listing, and held 130 MiB
// instead of 85 after 16 clients had fetched it at once. A fixed threshold keeps the blocks of
// big listings in mappings of their own, whose memory goes back as soon as they are dropped,
// while everything below it stays in the arenas as before.
//
// Thread-safety: call once, before any other thread starts.
#pragma once

#include <cstddef>

namespace quenlow::server {

// Blocks of at least this size get mappings of their own.
inline constexpr size_t kMmapThreshold = 4 << 20;

// Fixes the mmap threshold at kMmapThreshold, unless MALLOC_MMAP_THRESHOLD_ in the environment
// chose one already.
void setUpAllocator();

}  // namespace quenlow::server
