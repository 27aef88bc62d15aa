// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as used by the Snappy framing format.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace quenlow::archive {

// Continues crc (0 to start) over data.
uint32_t Crc32c(uint32_t crc, std::string_view data);

// The framing format's masked form, which keeps CRCs of data that embeds CRCs well distributed.
inline uint32_t MaskCrc32c(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xa282ead8u; }

}  // namespace quenlow::archive
