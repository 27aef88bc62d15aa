/*
 * Converts meta pages between their in-memory and on-disk forms and bounds access to mapped pages.
 * Encoding and checksum verification share EncodeMetaFields, so both hash the same 56 bytes.
 * LocatePage proves a page lies inside the mapping before reading its header, and CheckNodeHeader
 * separately vets a node's element array.
 */
#include "backend/storage/kvfile/format.h"

#include <fmt/format.h>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::kvfile::detail {

uint64_t Fnv1a64(const uint8_t* data, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

namespace {

void EncodeMetaFields(const Meta& m, uint8_t* b) {
  Store32(b + 0, m.magic);
  Store32(b + 4, m.version);
  Store32(b + 8, m.page_size);
  Store32(b + 12, m.flags);
  Store64(b + 16, m.root);
  Store64(b + 24, m.sequence);
  Store64(b + 32, m.freelist);
  Store64(b + 40, m.hwm);
  Store64(b + 48, m.txid);
}

}  // namespace

Meta DecodeMeta(const uint8_t* page) {
  const uint8_t* b = page + kPageHeaderSize;
  Meta m;
  m.magic = Load32(b + 0);
  m.version = Load32(b + 4);
  m.page_size = Load32(b + 8);
  m.flags = Load32(b + 12);
  m.root = Load64(b + 16);
  m.sequence = Load64(b + 24);
  m.freelist = Load64(b + 32);
  m.hwm = Load64(b + 40);
  m.txid = Load64(b + 48);
  m.checksum = Load64(b + 56);
  return m;
}

uint64_t MetaChecksum(const Meta& m) {
  // Re-encoding hashes the little-endian bytes, so the result is the same on any host; m.checksum
  // is left out.
  uint8_t b[kMetaSize] = {};
  EncodeMetaFields(m, b);
  return Fnv1a64(b, 56);
}

void EncodeMetaPage(const Meta& m, uint64_t page_id, uint8_t* page) {
  WritePageHeader(page, page_id, kMetaPage, 0, 0);
  uint8_t* b = page + kPageHeaderSize;
  EncodeMetaFields(m, b);
  // The sum comes from the bytes just written, so m.checksum is ignored.
  Store64(b + 56, Fnv1a64(b, 56));
}

Error ValidateMeta(const Meta& m) {
  if (m.magic != kMagic) return ErrInvalid;
  if (m.version != kVersion) return ErrVersionMismatch;
  if (m.checksum != MetaChecksum(m)) return ErrChecksum;
  return {};
}

Result<PageView> LocatePage(const uint8_t* base, uint64_t limit, uint32_t page_size, uint64_t hwm,
                            uint64_t id) {
  if (id < 2 || id >= hwm) {
    return Wrapf(fmt::format("page {}: id outside the file's pages: %w", id), ErrInvalid);
  }
  const uint64_t ps = page_size;
  // The division keeps the multiplication from wrapping for a huge id. With 4096-byte pages and a
  // limit of 16384, id 3 ends exactly at the limit and passes; id 4 fails the second test.
  if (id > limit / ps || (id + 1) * ps > limit) {
    return Wrapf(fmt::format("page {}: past the end of the file: %w", id), ErrInvalid);
  }
  const uint8_t* p = base + id * ps;
  uint64_t overflow = PageOverflow(p);
  // Since id < hwm, the subtraction cannot wrap; for id 3 and hwm 4 only overflow 0 passes.
  if (overflow >= hwm - id || (id + overflow + 1) * ps > limit) {
    return Wrapf(fmt::format("page {}: overflow past the end of the file: %w", id), ErrInvalid);
  }
  if (PageId(p) != id) {
    return Wrapf(fmt::format("page {}: header names page {}: %w", id, PageId(p)), ErrInvalid);
  }
  return PageView{p, (overflow + 1) * ps};
}

const char* CheckNodeHeader(const uint8_t* data, size_t span) {
  if (span < kPageHeaderSize) return "page shorter than its header";
  uint16_t flags = PageFlags(data);
  if (flags != kBranchPage && flags != kLeafPage) return "not a branch or leaf page";
  // A 4096-byte span holds at most 255 elements: 16 + 255 * 16 = 4096.
  if (kPageHeaderSize + size_t(PageCount(data)) * kElementSize > span) {
    return "element count exceeds the page";
  }
  return nullptr;
}

}  // namespace quenlow::kvfile::detail
