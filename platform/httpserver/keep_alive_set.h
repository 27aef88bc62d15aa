// The keep-alive connections between two requests, watched together by the workers that have
// nothing else to do.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/httpserver/transfer_budget.h"
#include "platform/sync/adaptive_mutex.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

// A connection put into the set after a worker served a request on it (a plain socket: its
// descriptor and reading state go with it; see Session).
class KeptConnection {
 public:
  virtual ~KeptConnection() = default;
  // On the worker that took it out of the set because its socket became readable (bytes, the
  // end of the stream, or a shutdown from another thread): serves what came, or gives the
  // connection back to its I/O thread. Its stay in the set was to end at deadline.
  virtual void Resume(Deadline deadline) = 0;
  // Its stay is over (nothing came in time, it waited too long for a worker, or the set
  // closed): gives the connection back to its I/O thread. Any thread.
  virtual void Leave() = 0;
};

// One epoll set (one-shot for each connection) of the connections a worker finished a request
// on, each kept for up to `stay` for its next request. The workers that finish a request serve
// the set (Serve) instead of each sleeping in poll on its own connection: a worker takes the
// next connection that is ready, whichever it is. So a worker that finishes a reply while other
// connections have requests waiting goes straight on to one of them without sleeping, and the
// workers waiting at once are at most max_waiters (about one per processor) however many
// connections are kept: while they are all busy, requests wait in the kernel's ready list for
// the first to finish, as they do in a server with one event loop per processor, instead of each
// waking a thread of its own. Handlers still run on the worker that took the connection, and
// may block as before.
//
// Every connection leaves the set by one of: a worker takes it when it becomes readable
// (Resume); its stay passes (Leave, from a waiting worker's loop or the watch); the last worker
// to stop serving the set (the pool needs it for queued tasks, the server stops) gives back
// what is left (Leave); the set closes (Leave). Handlers that block must not hold up the
// requests of the other kept connections: the watch (a timer on the given I/O context, ticking
// every kStallCheck while connections are kept) sees when no worker waits in the set and none
// took a connection out of it since the last tick, and then gives the ready connections back to
// their I/O threads, which hand them to the pool as new requests (on threads of their own).
//
// A connection's descriptor stays registered in the epoll set between its stays (disabled by
// the one-shot until it is added again); whoever gives it back to its I/O thread calls Forget
// first.
//
// Thread-safety: every member from any thread; Serve on a worker of the pool.
class KeepAliveSet {
 public:
  // The watch's tick.
  static constexpr std::chrono::milliseconds kStallCheck{2};

  // stay: how long a connection may stay (0: the set takes none); recall_fd: readable while
  // the pool needs its threads for queued tasks or the server stops (-1: none); max_waiters:
  // how many workers wait in the set at once at most (0: one per processor); watch_io: where
  // the watch runs.
  KeepAliveSet(std::chrono::microseconds stay, int recall_fd, size_t max_waiters,
               boost::asio::io_context& watch_io);
  ~KeepAliveSet();
  KeepAliveSet(const KeepAliveSet&) = delete;
  KeepAliveSet& operator=(const KeepAliveSet&) = delete;

  // Keeps kept, the connection of descriptor fd (registered: added before and not forgotten
  // since), for up to the stay from now. Returns false, with kept left as it was, when the set
  // takes none (closed, no stay, the epoll set failed): the caller gives the connection back.
  bool Add(int fd, bool registered, std::unique_ptr<KeptConnection>& kept) EXCLUDES(mu_);
  // Takes fd out of the epoll set (before the connection goes back to its I/O thread).
  void Forget(int fd);

  // On a worker: serves the set until no connection is left in it, more workers wait in it than
  // connections are kept or than max_waiters, or the pool needs the thread (the recall). Takes
  // each connection that becomes ready and resumes it on this thread; gives back the ones whose
  // stay passed. The last worker to stop serving gives back whatever is left.
  void Serve() EXCLUDES(mu_);

  // Gives every connection back and takes no more (the server stops).
  void Close() EXCLUDES(mu_);

  // How many connections are kept now, and how many workers wait in the set.
  size_t size() const EXCLUDES(mu_);
  size_t waiters() const EXCLUDES(mu_);

 private:
  struct Entry {
    int fd;
    Deadline deadline;
    std::unique_ptr<KeptConnection> kept;
  };
  using Taken = std::vector<std::unique_ptr<KeptConnection>>;

  // Takes the connections whose stay passed by now.
  Taken TakeOverdue(Deadline now) REQUIRES(mu_);
  Taken TakeAll() REQUIRES(mu_);
  // Takes the connections that are ready, without waiting (for the watch).
  Taken TakeReady() REQUIRES(mu_);
  static void LeaveAll(Taken taken);
  // On the watch's I/O thread.
  void ArmWatch();
  void Watch() EXCLUDES(mu_);

  const std::chrono::microseconds stay_;
  const size_t max_waiters_;
  const int epoll_fd_;
  boost::asio::steady_timer watch_;

  // Held for a few map operations at a time by every worker, many times a second: it spins
  // before it sleeps.
  mutable sync::AdaptiveMutex mu_;
  // By id, which is the order they came in and so the order their stays end.
  std::map<uint64_t, Entry> kept_ GUARDED_BY(mu_);
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  // Workers in Serve, except while they resume a connection.
  size_t waiters_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  // Whether the watch is scheduled (it ticks while connections are kept).
  bool watching_ GUARDED_BY(mu_) = false;
  // Connections taken out by workers so far, and the count at the watch's last tick.
  uint64_t takes_ GUARDED_BY(mu_) = 0;
  uint64_t takes_seen_ GUARDED_BY(mu_) = 0;
};

}  // namespace quenlow::httpserver
