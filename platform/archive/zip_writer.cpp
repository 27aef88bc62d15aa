/*
 * Streams each zip member as a local header, its data and, for files, a trailing descriptor, while
 * the matching central directory records gather in memory. AddDirectory and AddFile fill a Member,
 * and Add hands the header, the content and an end callback to the one shared compressor. That
 * callback runs Finish, the first point where sizes and CRC are known; it advances the running
 * offset, so members must finish in output order. Close waits for these callbacks before it writes
 * the directory and the end records.
 */
#include "platform/archive/zip_writer.h"

#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "platform/archive/member.h"

namespace quenlow::archive {
namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

constexpr uint16_t kFlagDataDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTimestamp = 0x5455;

constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kMax16 = 0xffff;

// Zip fields are little-endian; shifting bytes out gives the same result on any host. 0x1234 is
// written as 34 12.
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// MS-DOS date and time in local time, clamped to the years the format can hold.
std::pair<uint16_t, uint16_t> DosDateTime(int64_t mtime) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm {};
  // tm_year counts from 1900, so 80 is 1980, the earliest year the format holds. Earlier or
  // unconvertible times become 1 January 1980, midnight.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {(0 << 9) | (1 << 5) | 1, 0};
  // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits.
  if (tm.tm_year > 207) return {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  // Year, month and day take 7, 4 and 5 bits: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 22639.
  uint16_t date =
      static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds have only five bits and are halved, so an odd second is lost: 59 is stored as 29.
  uint16_t time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return {date, time};
}

}  // namespace

// What Finish needs to repeat the local header's values in the central directory. The end callback
// owns it, so it does not depend on Add's stack frame.
struct ZipWriter::Member {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = kMethodStore;
  uint16_t date = 0;
  uint16_t time = 0;
  // Fixed before any data is read, because the local header announces it and the descriptor must
  // then use the same width.
  bool zip64 = false;
  bool has_timestamp = false;
  int64_t mtime = 0;
  uint32_t external = 0;
  // Lets Finish move the offset past a header whose bytes have already been handed over.
  size_t header_len = 0;
};

ZipWriter::ZipWriter(io::Writer& out, sync::ThreadPool* pool, Limits limits)
    : compressor_(out, pool, Z_DEFAULT_COMPRESSION), limits_(limits) {}

ZipWriter::~ZipWriter() {
  // The error is lost here, so a caller who must know that the archive is complete has to call
  // Close itself. The output must still be alive at this point.
  if (!closed_) (void)Close();
}

Error ZipWriter::AddDirectory(std::string_view name, int64_t mtime, uint32_t mode) {
  if (closed_) return ErrClosed;
  Result<std::string> clean = CleanMemberName(name);
  if (!clean.ok()) return clean.error();
  Member m;
  m.name = std::move(*clean) + "/";
  m.mtime = mtime;
  // The mask keeps permission, setuid, setgid and sticky bits and drops the caller's file type.
  // Mode 0755 gives 0x41ed0010.
  m.external = ((S_IFDIR | (mode & 07777)) << 16) | 0x10;  // high half Unix mode, 0x10 MS-DOS dir
  return Add(std::move(m), 0, nullptr);
}

Error ZipWriter::AddFile(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode,
                         io::Reader& content) {
  if (closed_) return ErrClosed;
  Result<std::string> clean = CleanMemberName(name);
  if (!clean.ok()) return clean.error();
  Member m;
  m.name = std::move(*clean);
  m.mtime = mtime;
  m.external = (S_IFREG | (mode & 07777)) << 16;
  m.flags = kFlagDataDescriptor;
  // Stored data skips Deflate where it would gain nothing; the choice rests on the declared size
  // and the name, not on the content.
  m.method = size == 0 || IsCompressedName(m.name) ? kMethodStore : kMethodDeflate;
  // The compressed size is still unknown, so the declared size decides. The default limit lies
  // about 16 MiB below 4 GiB, leaving room for growth.
  m.zip64 = size >= limits_.member_size;
  return Add(std::move(m), size, &content);
}

Error ZipWriter::Add(Member m, uint64_t size, io::Reader* content) {
  if (Error err = compressor_.error(); !err.ok()) return err;
  // The length field has 16 bits. For a directory the trailing slash counts too.
  if (m.name.size() > kMax16) return Error::New("zip: member name too long");
  if (IsNonAsciiUtf8(m.name)) m.flags |= kFlagUtf8;
  std::tie(m.date, m.time) = DosDateTime(m.mtime);
  // The extended timestamp is a signed 32-bit number. Times outside that range keep only the
  // MS-DOS fields.
  m.has_timestamp = m.mtime >= std::numeric_limits<int32_t>::min() &&
                    m.mtime <= std::numeric_limits<int32_t>::max();

  std::string extra;
  if (m.zip64) {
    // With a data descriptor both sizes are zero here; the extra field tells readers that the
    // descriptor holds 64-bit sizes.
    Put16(extra, kExtraZip64);
    // Counts the two 8-byte sizes, without the four bytes of id and length.
    Put16(extra, 16);
    Put64(extra, 0);
    Put64(extra, 0);
  }
  if (m.has_timestamp) {
    Put16(extra, kExtraTimestamp);
    // One flag byte plus four bytes of time.
    Put16(extra, 5);
    extra.push_back(1);  // modification time present
    Put32(extra, static_cast<uint32_t>(static_cast<int32_t>(m.mtime)));
  }
  std::string header;
  Put32(header, kLocalHeaderSig);
  Put16(header, m.zip64 ? kVersionZip64 : kVersionDefault);
  Put16(header, m.flags);
  Put16(header, m.method);
  Put16(header, m.time);
  Put16(header, m.date);
  Put32(header, 0);                     // CRC-32: in the descriptor
  // All ones sends readers to the Zip64 extra field for the real value.
  Put32(header, m.zip64 ? kMax32 : 0);  // compressed size
  Put32(header, m.zip64 ? kMax32 : 0);  // uncompressed size
  Put16(header, static_cast<uint16_t>(m.name.size()));
  Put16(header, static_cast<uint16_t>(extra.size()));
  header += m.name;
  header += extra;
  // Must be taken before the header is moved away. For "a.txt" with a timestamp it is 30 fixed
  // bytes + 5 + 9 = 44.
  m.header_len = header.size();

  if (Error err = compressor_.Literal(std::move(header)); !err.ok()) return err;
  if (Error err = compressor_.Begin(m.method == kMethodDeflate ? BlockCompressor::Mode::kDeflate
                                                               : BlockCompressor::Mode::kStore);
      !err.ok()) {
    return err;
  }
  uint64_t copied = 0;
  Error read_err;
  if (content != nullptr) {
    read_err = CopyContent(
        *content, size, [this](std::string_view data) { return compressor_.Write(data); }, &copied);
    // An output failure outranks a read error: the member cannot be completed, so End is not
    // reached.
    if (Error err = compressor_.error(); !err.ok()) return err;
  }
  // A member cut short by its reader is still recorded with the bytes it got, so the archive stays
  // readable; the caller hears of it through read_err.
  if (Error err = compressor_.End(
          [this, m = std::move(m)](const BlockCompressor::Summary& s) { return Finish(m, s); });
      !err.ok()) {
    return err;
  }
  return read_err;
}

std::string ZipWriter::Finish(const Member& m, const BlockCompressor::Summary& s) {
  // Still the start of this member's local header, which is what the central record must point to.
  const uint64_t offset = offset_;
  std::string descriptor;
  if (m.flags & kFlagDataDescriptor) {
    Put32(descriptor, kDataDescriptorSig);
    Put32(descriptor, s.crc);
    if (m.zip64) {
      // The compressed size comes first here, the reverse of the Zip64 extra field below.
      Put64(descriptor, s.out);
      Put64(descriptor, s.in);
    } else {
      Put32(descriptor, static_cast<uint32_t>(s.out));
      Put32(descriptor, static_cast<uint32_t>(s.in));
    }
  }
  // With a 44-byte header, 10 compressed bytes and a 16-byte descriptor the next member starts 70
  // bytes later. Directories have no descriptor and add nothing for it.
  offset_ += m.header_len + s.out + descriptor.size();
  ++entries_;

  const bool big_sizes = m.zip64 || s.in >= kMax32 || s.out >= kMax32;
  // The cap keeps a larger limit from overflowing the 32-bit field. The comparison includes
  // 0xffffffff itself because that value is the marker for Zip64.
  const bool big_offset = offset >= std::min<uint64_t>(limits_.offset, kMax32);
  std::string extra;
  if (big_sizes || big_offset) {
    Put16(extra, kExtraZip64);
    // Only values whose 32-bit field holds the marker may appear, so the length is 8, 16 or 24.
    Put16(extra, static_cast<uint16_t>((big_sizes ? 16 : 0) + (big_offset ? 8 : 0)));
    if (big_sizes) {
      Put64(extra, s.in);
      Put64(extra, s.out);
    }
    if (big_offset) Put64(extra, offset);
  }
  if (m.has_timestamp) {
    Put16(extra, kExtraTimestamp);
    Put16(extra, 5);
    extra.push_back(1);
    Put32(extra, static_cast<uint32_t>(static_cast<int32_t>(m.mtime)));
  }
  const uint16_t version = big_sizes || big_offset ? kVersionZip64 : kVersionDefault;
  std::string& c = central_;
  Put32(c, kCentralHeaderSig);
  // The high byte marks the external attributes as Unix ones, so readers take the mode from their
  // upper half.
  Put16(c, kMadeByUnix | kVersionZip64);
  Put16(c, version);
  Put16(c, m.flags);
  Put16(c, m.method);
  Put16(c, m.time);
  Put16(c, m.date);
  Put32(c, s.crc);
  Put32(c, big_sizes ? kMax32 : static_cast<uint32_t>(s.out));
  Put32(c, big_sizes ? kMax32 : static_cast<uint32_t>(s.in));
  Put16(c, static_cast<uint16_t>(m.name.size()));
  Put16(c, static_cast<uint16_t>(extra.size()));
  Put16(c, 0);  // comment length
  Put16(c, 0);  // disk number
  Put16(c, 0);  // internal attributes
  Put32(c, m.external);
  Put32(c, big_offset ? kMax32 : static_cast<uint32_t>(offset));
  c += m.name;
  c += extra;
  return descriptor;
}

Error ZipWriter::Close() {
  if (closed_) return ErrClosed;
  // Set before any work, so that after a failed Close the destructor does not try again and later
  // calls get ErrClosed.
  closed_ = true;
  // offset_, entries_ and central_ are final only once the outstanding end callbacks have run.
  if (Error err = compressor_.Flush(); !err.ok()) return err;
  const uint64_t cd_offset = offset_;
  const uint64_t cd_size = central_.size();
  std::string tail = std::move(central_);
  central_ = std::string();
  const uint64_t max_offset = std::min<uint64_t>(limits_.offset, kMax32);
  // 65535 is itself the marker in the 16-bit count, so exactly 65535 members already need the
  // Zip64 records.
  const bool zip64 = entries_ >= std::min<uint64_t>(limits_.entries, kMax16) ||
                     cd_offset >= max_offset || cd_size >= max_offset;
  if (zip64) {
    // The Zip64 end record directly follows the directory; the locator carries this position so
    // that readers coming from the end of the archive can find it.
    const uint64_t end64_offset = cd_offset + cd_size;
    Put32(tail, kZip64EndSig);
    // The record has 56 bytes, and its signature and this field, 12 bytes, are not counted.
    Put64(tail, 44);  // size of the rest of this record
    Put16(tail, kMadeByUnix | kVersionZip64);
    Put16(tail, kVersionZip64);
    Put32(tail, 0);  // this disk
    Put32(tail, 0);  // disk of the central directory
    Put64(tail, entries_);
    Put64(tail, entries_);
    Put64(tail, cd_size);
    Put64(tail, cd_offset);
    Put32(tail, kZip64LocatorSig);
    Put32(tail, 0);
    Put64(tail, end64_offset);
    Put32(tail, 1);  // total disks
  }
  Put32(tail, kEndSig);
  Put16(tail, 0);
  Put16(tail, 0);
  // Once Zip64 is in use, counts, size and offset all carry markers, even if just one of them was
  // too large.
  Put16(tail, zip64 ? kMax16 : static_cast<uint16_t>(entries_));
  Put16(tail, zip64 ? kMax16 : static_cast<uint16_t>(entries_));
  Put32(tail, zip64 ? kMax32 : static_cast<uint32_t>(cd_size));
  Put32(tail, zip64 ? kMax32 : static_cast<uint32_t>(cd_offset));
  Put16(tail, 0);  // comment length
  if (Error err = compressor_.Literal(std::move(tail)); !err.ok()) return err;
  // The tail was handed over after the first Flush, so it needs its own before success can be
  // reported.
  return compressor_.Flush();
}

}  // namespace quenlow::archive
