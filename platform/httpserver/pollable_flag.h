// A flag that poll(2) can wait for beside a socket: its descriptor is readable while the flag is
// set. Workers waiting on a connection use such flags to stop waiting when they are needed
// elsewhere.
//
// Thread-safety: fd() from any thread; Set and Clear must be serialised by the caller (they are
// not called at the same time from two threads).
#pragma once

namespace quenlow::httpserver {

class PollableFlag {
 public:
  // Without a descriptor (none could be made) fd() is -1: waits then just do not end early.
  PollableFlag();
  ~PollableFlag();
  PollableFlag(const PollableFlag&) = delete;
  PollableFlag& operator=(const PollableFlag&) = delete;

  void Set();
  void Clear();
  int fd() const { return fd_; }

 private:
  const int fd_;
  bool set_ = false;
};

}  // namespace quenlow::httpserver
