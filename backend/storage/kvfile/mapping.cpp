/*
 * Maps the database file for reading, works out how far the mapping and the file grow, takes the
 * advisory file lock and writes buffers at a given offset. Reads go through the mapping while
 * writes go through pwrite on the descriptor; the two meet in the page cache because the mapping
 * is shared.
 */
#include "backend/storage/kvfile/mapping.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::kvfile::detail {
namespace {

constexpr uint64_t kMinMapping = 32 * 1024;
constexpr uint64_t kMapStep = uint64_t{1} << 30;
constexpr uint64_t kMaxMapping = 0xFFFFFFFFFFFFull;
constexpr uint64_t kAllocStep = 16 * 1024 * 1024;
constexpr auto kLockRetry = std::chrono::milliseconds(50);

}  // namespace

Result<std::shared_ptr<const Mapping>> Mapping::Map(int fd, uint64_t size) {
  void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Error::Os(errno, "mmap");
  // Point reads jump around the file; read-ahead would only waste page cache.
  madvise(p, size, MADV_RANDOM);
  return std::shared_ptr<const Mapping>(new Mapping(static_cast<const uint8_t*>(p), size));
}

// Runs when the last shared_ptr goes, so pointers taken from data() must not outlive it.
Mapping::~Mapping() { munmap(const_cast<uint8_t*>(data_), size_); }

Result<uint64_t> MappingSize(uint64_t needed) {
  uint64_t size = kMinMapping;
  while (size < needed && size < kMapStep) size *= 2;
  // Rounds up to a whole step: 1 GiB + 1 byte becomes 2 GiB, while an exact multiple stays as it
  // is.
  if (size < needed) size = (needed + kMapStep - 1) / kMapStep * kMapStep;
  if (size > kMaxMapping) return ErrMmapTooLarge;
  return size;
}

uint64_t GrownFileSize(uint64_t needed, uint64_t mapping_size) {
  // A mapping of up to 16 MiB is backed by the file in full; beyond that the file gets only 16 MiB
  // of headroom past what is needed.
  if (mapping_size <= kAllocStep) return mapping_size;
  return needed + kAllocStep;
}

Error LockFile(int fd, bool exclusive, std::chrono::milliseconds timeout) {
  auto start = std::chrono::steady_clock::now();
  int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (flock(fd, op) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return Error::Os(errno, "flock");
    // A zero timeout retries without end. The check follows a failed attempt, so even the shortest
    // timeout tries the lock once.
    if (timeout.count() > 0 && std::chrono::steady_clock::now() - start > timeout) {
      return ErrTimeout;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

Error PWriteAll(int fd, const uint8_t* buf, size_t n, uint64_t offset, const char* path) {
  while (n > 0) {
    // pwrite may write fewer bytes than asked, so buffer, count and offset all advance by what was
    // written; an interrupted call is repeated unchanged.
    ssize_t w = pwrite(fd, buf, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "write", path);
    }
    buf += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return {};
}

}  // namespace quenlow::kvfile::detail
