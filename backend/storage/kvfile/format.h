// The on-disk layout: page header, meta, branch and leaf elements, bucket headers. Every integer
// is little-endian and may sit at any alignment (inline buckets live inside values), so all
// access goes through the Load/Store helpers.
//
// Thread-safety: stateless functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::kvfile::detail {

inline constexpr size_t kPageHeaderSize = 16;
inline constexpr size_t kElementSize = 16;
inline constexpr size_t kMetaSize = 64;
inline constexpr size_t kBucketHeaderSize = 16;

inline constexpr uint16_t kBranchPage = 0x01;
inline constexpr uint16_t kLeafPage = 0x02;
inline constexpr uint16_t kMetaPage = 0x04;
inline constexpr uint16_t kFreelistPage = 0x10;

inline constexpr uint32_t kBucketLeafFlag = 0x01;

inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 2;
inline constexpr uint64_t kNoFreelist = ~uint64_t{0};

inline constexpr size_t kMaxKeySize = 32768;
inline constexpr size_t kMaxValueSize = (size_t{1} << 31) - 2;
// A freelist count of this value means the real count is in the first 8 bytes after the header.
inline constexpr uint16_t kFreelistCountEscape = 0xFFFF;

inline constexpr uint32_t kMinPageSize = 1024;
inline constexpr uint32_t kMaxPageSize = 1u << 20;

inline uint16_t ByteSwap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ByteSwap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ByteSwap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T LoadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}
template <typename T>
inline void StoreLE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}
inline uint16_t Load16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
inline uint32_t Load32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
inline uint64_t Load64(const uint8_t* p) { return LoadLE<uint64_t>(p); }
inline void Store16(uint8_t* p, uint16_t v) { StoreLE(p, v); }
inline void Store32(uint8_t* p, uint32_t v) { StoreLE(p, v); }
inline void Store64(uint8_t* p, uint64_t v) { StoreLE(p, v); }

// Page header fields.
inline uint64_t PageId(const uint8_t* p) { return Load64(p); }
inline uint16_t PageFlags(const uint8_t* p) { return Load16(p + 8); }
inline uint16_t PageCount(const uint8_t* p) { return Load16(p + 10); }
inline uint32_t PageOverflow(const uint8_t* p) { return Load32(p + 12); }
inline void WritePageHeader(uint8_t* p, uint64_t id, uint16_t flags, uint16_t count,
                            uint32_t overflow) {
  Store64(p, id);
  Store16(p + 8, flags);
  Store16(p + 10, count);
  Store32(p + 12, overflow);
}

struct Meta {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  uint32_t page_size = 0;
  uint32_t flags = 0;
  uint64_t root = 0;
  uint64_t sequence = 0;
  uint64_t freelist = kNoFreelist;
  uint64_t hwm = 0;
  uint64_t txid = 0;
  uint64_t checksum = 0;
};

uint64_t Fnv1a64(const uint8_t* data, size_t n);

// Reads the meta that follows the page header at page (which must hold 80 bytes).
Meta DecodeMeta(const uint8_t* page);
// Writes a whole meta page (header and meta, with a fresh checksum) into page, which must hold
// kPageHeaderSize + kMetaSize bytes; page_id is the page (0 or 1) it is destined for.
void EncodeMetaPage(const Meta& m, uint64_t page_id, uint8_t* page);
// The checksum the meta's fields call for.
uint64_t MetaChecksum(const Meta& m);
// Magic, version and checksum, in that order: ErrInvalid, ErrVersionMismatch, ErrChecksum.
Error ValidateMeta(const Meta& m);

// A bucket value's header.
struct BucketHeader {
  uint64_t root = 0;
  uint64_t sequence = 0;
};
inline BucketHeader DecodeBucketHeader(const uint8_t* p) { return {Load64(p), Load64(p + 8)}; }
inline void EncodeBucketHeader(const BucketHeader& h, uint8_t* p) {
  Store64(p, h.root);
  Store64(p + 8, h.sequence);
}

// A page or inline-page image in memory whose header has been checked: its element array lies
// inside span bytes. Element accessors check each element's key and value against span.
struct PageView {
  const uint8_t* data = nullptr;
  size_t span = 0;

  bool valid() const { return data != nullptr; }
  uint16_t flags() const { return PageFlags(data); }
  bool is_leaf() const { return (flags() & kLeafPage) != 0; }
  int count() const { return PageCount(data); }
  uint64_t id() const { return PageId(data); }
  uint32_t overflow() const { return PageOverflow(data); }
};

struct LeafEntry {
  uint32_t flags = 0;
  std::string_view key;
  std::string_view value;
};
struct BranchEntry {
  std::string_view key;
  uint64_t child = 0;
};

// Element i of a leaf or branch page; false when it reaches past the page.
inline bool ReadLeafEntry(const PageView& p, int i, LeafEntry* out) {
  const uint8_t* e = p.data + kPageHeaderSize + size_t(i) * kElementSize;
  uint64_t pos = Load32(e + 4), ks = Load32(e + 8), vs = Load32(e + 12);
  uint64_t start = uint64_t(e - p.data) + pos;
  if (start + ks + vs > p.span) return false;
  out->flags = Load32(e);
  out->key = std::string_view(reinterpret_cast<const char*>(e + pos), ks);
  out->value = std::string_view(reinterpret_cast<const char*>(e + pos + ks), vs);
  return true;
}
inline bool ReadBranchEntry(const PageView& p, int i, BranchEntry* out) {
  const uint8_t* e = p.data + kPageHeaderSize + size_t(i) * kElementSize;
  uint64_t pos = Load32(e), ks = Load32(e + 4);
  uint64_t start = uint64_t(e - p.data) + pos;
  if (start + ks > p.span) return false;
  out->key = std::string_view(reinterpret_cast<const char*>(e + pos), ks);
  out->child = Load64(e + 8);
  return true;
}

// Finds page id (with its overflow) in the mapped bytes at base: it must lie in [2, hwm), inside
// the first limit bytes, and carry its own id. Other faults are the caller's to check.
Result<PageView> LocatePage(const uint8_t* base, uint64_t limit, uint32_t page_size, uint64_t hwm,
                            uint64_t id);

// Checks the header of a branch or leaf image of span bytes: a known type and an element array
// that fits. Returns a description of the fault, or nullptr.
const char* CheckNodeHeader(const uint8_t* data, size_t span);

}  // namespace quenlow::kvfile::detail
