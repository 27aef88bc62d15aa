#include "platform/httpserver/core.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <exception>
#include <utility>

#include "platform/log/log.h"

namespace quenlow::httpserver {
namespace {

// How long handlers get, after their connections were cut off, to notice and return.
constexpr std::chrono::seconds kCutOffGrace(1);
// Connections refused with a reply at once; beyond them a newcomer is closed without one.
constexpr size_t kMaxRefusals = 256;

}  // namespace

Core::Core(Options options, Handler handler, size_t io_threads)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      pool_(options_.max_workers, options_.max_waiting_workers),
      limits_(options_.max_connections, options_.max_connections_per_address) {
  if (io_threads == 0) io_threads = 1;
  for (size_t i = 0; i < io_threads; ++i) {
    // One thread runs each context: Asio can skip the hand-offs between threads it would
    // otherwise make on every completion.
    ios_.push_back(std::make_unique<boost::asio::io_context>(1));
    // The context makes its reactor (three descriptors) when a first timer or socket needs
    // it: now, and not on the first connection after descriptors ran out.
    boost::asio::steady_timer warm(*ios_.back());
    works_.push_back(boost::asio::make_work_guard(*ios_.back()));
  }
}

Core::~Core() {
  works_.clear();
  for (std::thread& t : io_threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void Core::set_listener(std::shared_ptr<Listener> listener, std::string socket_path) {
  listener_ = std::move(listener);
  socket_path_ = std::move(socket_path);
}

uint64_t Core::AddConnection(std::weak_ptr<Connection> connection) {
  sync::MutexLock lock(mu_);
  uint64_t id = next_id_++;
  connections_.emplace(id, std::move(connection));
  return id;
}

void Core::RemoveConnection(uint64_t id) {
  sync::MutexLock lock(mu_);
  connections_.erase(id);
}

bool Core::AdmitConnection(const std::string& address) {
  ConnectionLimits::Verdict v = limits_.Admit(address);
  if (v == ConnectionLimits::Verdict::kOverTotal && ShedIdle(1) > 0) {
    v = limits_.Admit(address, true);
  }
  return v == ConnectionLimits::Verdict::kAdmit;
}

std::vector<std::pair<std::chrono::steady_clock::rep, std::shared_ptr<Connection>>>
Core::IdleNow() {
  // Locked outside mu_: a connection's last owner going takes mu_ in its destructor.
  std::vector<std::weak_ptr<Connection>> open = OpenConnections();
  std::vector<std::pair<std::chrono::steady_clock::rep, std::shared_ptr<Connection>>> idle;
  for (const std::weak_ptr<Connection>& weak : open) {
    std::shared_ptr<Connection> c = weak.lock();
    if (!c) continue;
    std::chrono::steady_clock::rep since = c->IdleSince();
    if (since != 0) idle.emplace_back(since, std::move(c));
  }
  return idle;
}

size_t Core::ShedIdle(size_t n) {
  auto idle = IdleNow();
  n = std::min(n, idle.size());
  std::partial_sort(idle.begin(), idle.begin() + static_cast<ptrdiff_t>(n), idle.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < n; ++i) idle[i].second->CloseIfIdle();
  return n;
}

size_t Core::IdleConnections() { return IdleNow().size(); }

bool Core::BeginRefusal() {
  if (refusals_.fetch_add(1, std::memory_order_relaxed) < kMaxRefusals) return true;
  refusals_.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void Core::RequestStarted() { requests_.fetch_add(1); }

void Core::RequestEnded() {
  if (requests_.fetch_sub(1) != 1) return;
  // Taken so that a stop between its look at the count and its wait cannot miss this.
  sync::MutexLock lock(mu_);
  requests_cv_.notify_all();
}

void Core::RunIo() {
  for (const std::unique_ptr<boost::asio::io_context>& io : ios_) {
    io_threads_.emplace_back([io = io.get()] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          // A completion handler threw (memory ran out, most likely): the connection it served
          // is lost, the others go on.
          log::Printf("httpserver: I/O thread: %s", e.what());
        }
      }
    });
  }
}

std::vector<std::weak_ptr<Connection>> Core::OpenConnections() {
  sync::MutexLock lock(mu_);
  std::vector<std::weak_ptr<Connection>> open;
  open.reserve(connections_.size());
  for (const auto& [id, c] : connections_) open.push_back(c);
  return open;
}

void Core::ShutdownConnections(bool force) {
  std::vector<std::weak_ptr<Connection>> open = OpenConnections();
  for (const std::weak_ptr<Connection>& weak : open) {
    if (std::shared_ptr<Connection> c = weak.lock()) c->Shutdown(force);
  }
}

size_t Core::WaitRequests(std::chrono::steady_clock::time_point deadline) {
  sync::MutexLock lock(mu_);
  requests_cv_.wait_until(lock.native(), deadline, [&] { return requests_.load() == 0; });
  return requests_.load();
}

Error Core::Stop(std::chrono::milliseconds deadline) {
  sync::MutexLock stop_lock(stop_mu_);
  if (stopped_) return {};
  stopped_ = true;
  auto until = std::chrono::steady_clock::now() + deadline;
  stopping_.store(true, std::memory_order_release);
  // Workers waiting on their connections for a next request give them up.
  pool_.RecallAll();
  if (listener_) listener_->Close();
  // Idle connections close now; busy ones once their reply is complete (they see stopping()).
  ShutdownConnections(false);
  size_t cut = WaitRequests(until);
  // What is left is cut off: connections still lingering after their last reply, and the
  // requests that did not make the deadline.
  ShutdownConnections(true);
  if (cut > 0) WaitRequests(std::chrono::steady_clock::now() + kCutOffGrace);
  {
    // From here on a handler's read or write fails at once instead of waiting for an I/O
    // thread that will not come.
    sync::WriterLock<sync::SharedMutex> lock(post_mu_);
    io_closed_ = true;
  }
  // Every connection is closed or closing with a time-out, so the I/O threads run out of work.
  works_.clear();
  for (std::thread& t : io_threads_) t.join();
  io_threads_.clear();
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (cut > 0) {
    return Error::New(
        fmt::format("httpserver: stopped with {} request(s) cut off at the deadline", cut));
  }
  return {};
}

}  // namespace quenlow::httpserver
