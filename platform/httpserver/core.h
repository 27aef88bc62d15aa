// The state a server shares with its connections.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/httpserver/connection_limits.h"
#include "platform/httpserver/handler.h"
#include "platform/httpserver/options.h"
#include "platform/httpserver/worker_pool.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

// A connection as the server's stop sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection from any thread: at once when force is set or no request is running
  // on it, else once the running request's reply is complete.
  virtual void Shutdown(bool force) = 0;
  // Since when the connection has waited for a request with nothing buffered (steady clock
  // ticks); 0 when it is not idle.
  virtual std::chrono::steady_clock::rep IdleSince() const = 0;
  // Closes the connection (from any thread, later) if it is still idle by then.
  virtual void CloseIfIdle() = 0;
};

// Where connections come from.
class Listener {
 public:
  virtual ~Listener() = default;
  // Stops accepting (from any thread).
  virtual void Close() = 0;
};

// The I/O contexts, the worker pool, the TLS context, the open connections and the stop
// sequence. Each I/O context is run by one thread of its own and serves its share of the
// connections (handed out in turn), so a connection's work is serialised without a strand and a
// completion wakes only the thread that owns it. Connections hold the core by shared pointer, so
// it lives as long as any of them (a handler that outlives Stop keeps what its connection needs).
//
// Thread-safety: every member function may be called from any thread, except that Stop must not
// be called from an I/O thread or a handler.
class Core : public std::enable_shared_from_this<Core> {
 public:
  // io_threads: how many I/O contexts (and threads) to run; at least one.
  Core(Options options, Handler handler, size_t io_threads);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const Options& options() const { return options_; }
  const Handler& handler() const { return handler_; }
  // The context the listener runs on.
  boost::asio::io_context& listener_io() { return *ios_[0]; }
  // The context for a new connection: each in turn.
  boost::asio::io_context& NextIo() {
    return *ios_[next_io_.fetch_add(1, std::memory_order_relaxed) % ios_.size()];
  }
  WorkerPool& pool() { return pool_; }
  // Null without TLS.
  boost::asio::ssl::context* tls() { return tls_.get(); }
  void set_tls(std::unique_ptr<boost::asio::ssl::context> tls) { tls_ = std::move(tls); }
  void set_listener(std::shared_ptr<Listener> listener, std::string socket_path);

  // Whether Stop has begun.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // Runs fn on executor ex, unless the I/O threads are ending (after Stop cut everything off);
  // returns whether fn will run. When it will not, fn is left as it was (not moved from).
  template <class Executor, class Fn>
  bool Post(const Executor& ex, Fn&& fn) EXCLUDES(post_mu_) {
    sync::ReaderLock<sync::SharedMutex> lock(post_mu_);
    if (io_closed_) return false;
    boost::asio::post(ex, std::forward<Fn>(fn));
    return true;
  }

  // The registry of open connections, for Stop and for shedding idle ones.
  uint64_t AddConnection(std::weak_ptr<Connection> connection) EXCLUDES(mu_);
  void RemoveConnection(uint64_t id) EXCLUDES(mu_);

  // The limits on open connections (Options::max_connections, already resolved from 0, and
  // max_connections_per_address).
  ConnectionLimits& limits() { return limits_; }
  // Whether a newcomer from address (its limit key; empty for none) may be served: counted when
  // under the limits, or when over the total one and an idle connection is closed to make room.
  bool AdmitConnection(const std::string& address);
  // Asks the n connections idle longest to close; returns how many were asked.
  size_t ShedIdle(size_t n);
  // How many connections are idle now (the ones ShedIdle may choose from).
  size_t IdleConnections();
  // Bounds the connections being refused with a reply at once: BeginRefusal is false when too
  // many are (the newcomer is then closed without one); each true one is ended by EndRefusal.
  bool BeginRefusal();
  void EndRefusal() { refusals_.fetch_sub(1, std::memory_order_relaxed); }

  // Counts the requests whose handler runs or waits for a worker.
  void RequestStarted();
  void RequestEnded() EXCLUDES(mu_);

  // Starts the I/O threads.
  void RunIo();
  // The stop sequence of Server::Stop.
  Error Stop(std::chrono::milliseconds deadline) EXCLUDES(stop_mu_, post_mu_, mu_);

 private:
  // The connections idle now, each with the moment it became so.
  std::vector<std::pair<std::chrono::steady_clock::rep, std::shared_ptr<Connection>>> IdleNow()
      EXCLUDES(mu_);
  void ShutdownConnections(bool force) EXCLUDES(mu_);
  // The connections registered now.
  std::vector<std::weak_ptr<Connection>> OpenConnections() EXCLUDES(mu_);
  // Waits until no request runs or until the deadline; returns how many still run.
  size_t WaitRequests(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);

  const Options options_;
  const Handler handler_;
  // First, so that they outlive the sockets of the members below.
  std::vector<std::unique_ptr<boost::asio::io_context>> ios_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> works_;
  std::atomic<size_t> next_io_{0};
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<Listener> listener_;
  std::string socket_path_;
  WorkerPool pool_;
  ConnectionLimits limits_;
  std::atomic<size_t> refusals_{0};
  std::vector<std::thread> io_threads_;

  std::atomic<bool> stopping_{false};
  sync::Mutex stop_mu_;
  bool stopped_ GUARDED_BY(stop_mu_) = false;

  sync::SharedMutex post_mu_;
  bool io_closed_ GUARDED_BY(post_mu_) = false;

  // Counted without a lock (every request counts twice, from every worker at once); the stop
  // waits for 0 on requests_cv_ under mu_, which RequestEnded takes only when the count reaches 0.
  std::atomic<size_t> requests_{0};
  sync::Mutex mu_;
  std::condition_variable requests_cv_;
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> connections_ GUARDED_BY(mu_);
};

}  // namespace quenlow::httpserver
