#include "platform/httpserver/pollable_flag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quenlow::httpserver {

PollableFlag::PollableFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollableFlag::~PollableFlag() {
  if (fd_ >= 0) ::close(fd_);
}

// An eventfd counter is readable while it is not zero: writing 1 sets it, reading clears it.
// Neither fails on a valid non-blocking eventfd whose count stays at 0 or 1.
void PollableFlag::Set() {
  if (set_ || fd_ < 0) return;
  set_ = true;
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void PollableFlag::Clear() {
  if (!set_ || fd_ < 0) return;
  set_ = false;
  uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

}  // namespace quenlow::httpserver
