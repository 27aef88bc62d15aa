// One client connection: reads requests on the I/O threads, serves each on a worker.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/httpserver/asio_error.h"
#include "platform/httpserver/client_wait.h"
#include "platform/httpserver/conn.h"
#include "platform/httpserver/core.h"
#include "platform/httpserver/direct_io.h"
#include "platform/httpserver/exchange.h"
#include "platform/httpserver/frame.h"
#include "platform/httpserver/request_parser.h"
#include "platform/httpserver/transfer_budget.h"
#include "platform/httpserver/wire.h"
#include "platform/web/status_text.h"

namespace quenlow::httpserver {

template <class T>
struct IsTlsStream : std::false_type {};
template <class Next>
struct IsTlsStream<boost::beast::ssl_stream<Next>> : std::true_type {};

// A connection over Stream: a beast::basic_stream (TCP or Unix socket) or an ssl_stream over
// one. Its own work runs on the one thread of its I/O context: the idle wait, the header, the
// first part of the body (up to kPreRead bytes, or all of a small one), answering malformed
// requests, closing. So a client that is slow to send its request holds no worker. Then the
// request goes to a worker thread, which calls ReadBody and Send (the Conn side) while the I/O
// thread leaves the connection alone until the worker hands it back. On a plain socket the
// worker does that I/O itself (see direct_io.h); TLS keeps its engine on the I/O thread, so there
// the worker posts each operation to it and waits. Every wait on the client is bounded: the
// header by Options::header_timeout, the body and the reply by their transfer budgets (a least
// rate over the whole transfer), and a worker kept waiting parks its thread (see ClientWait).
//
// Thread-safety: the Conn calls come from the one worker serving the current request; Shutdown
// from any thread; the rest runs on the I/O thread.
template <class Stream>
class Session final : public Conn,
                      public Connection,
                      public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<Core> core, std::string remote_addr, Args&&... stream_args)
      : core_(std::move(core)),
        stream_(std::forward<Args>(stream_args)...),
        remote_addr_(std::move(remote_addr)),
        buffer_(core_->options().header_limit + kSlack),
        body_budget_(BudgetLimits(core_->options().read_timeout)),
        reply_budget_(BudgetLimits(core_->options().write_timeout)) {}

  ~Session() override {
    if (id_ != 0) core_->RemoveConnection(id_);
    if (admitted_) core_->limits().Release(address_key_);
    if (refuse_) core_->EndRefusal();
    // Handed to a worker and never given back (the I/O threads ended first).
    if (detached_) ::close(fd_);
  }

  // Counts the connection against the limits of its address (key; empty for none): the count is
  // released when the session goes. Called before Start by whoever admitted it.
  void SetAdmitted(std::string key) {
    admitted_ = true;
    address_key_ = std::move(key);
  }

  // Answers with 503 and closes: the connection was over a limit. The caller began the refusal
  // (Core::BeginRefusal); the session ends it.
  void Refuse() { refuse_ = true; }

  // Registers with the server and begins (with the TLS handshake when there is one).
  void Start() {
    id_ = core_->AddConnection(this->weak_from_this());
    if constexpr (kDirect) {
      boost::system::error_code ec;
      Lowest().socket().non_blocking(true, ec);
      fd_ = Lowest().socket().native_handle();
    }
    boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->core_->stopping()) return self->CloseNow();
      if (self->refuse_ && !IsTlsStream<Stream>::value) {
        return self->RespondAndClose(503, "too many connections");
      }
      if constexpr (IsTlsStream<Stream>::value) {
        self->Handshake();
      } else {
        self->ReadNext();
      }
    });
  }

  Result<size_t> ReadBody(char* buf, size_t n, Deadline until) override {
    if (prebody_pos_ < prebody_len_) {
      size_t take = std::min(n, prebody_len_ - prebody_pos_);
      std::memcpy(buf, prebody_.get() + prebody_pos_, take);
      prebody_pos_ += take;
      return take;
    }
    if (prebody_error_) return BodyReadError(prebody_error_);
    if constexpr (kDirect) {
      // The parser and the buffer are the worker's while the request runs.
      ClientWait wait(body_budget_, core_->pool(), until);
      // A reader that asks for more (a big upload) gets bigger socket reads, fewer of them; the
      // buffer shrinks back once the connection is idle. A body sent after "100 Continue" finds
      // the idle connection's small buffer, whose size would otherwise be every read's.
      const size_t read_size = std::clamp(n, kBodyBuffer, kMaxBodyRead);
      if (buffer_.capacity() < read_size) buffer_.reserve(read_size);
      return ReadBodyFrom(fd_, buffer_, *parser_, buf, n, read_size, wait);
    } else {
      auto [ec, got] = Await(body_budget_, until, [this, buf, n](Deadline deadline) {
        StartBodyRead(buf, n, deadline);
      });
      if (ec) return BodyReadError(ec);
      return got;
    }
  }

  Error Send(const std::vector<std::string_view>& pieces) override {
    if constexpr (kDirect) {
      ClientWait wait(reply_budget_, core_->pool());
      return SendAll(fd_, pieces, wait);
    } else {
      auto [ec, sent] = Await(reply_budget_, Deadline::max(),
                              [this, &pieces](Deadline deadline) { StartSend(pieces, deadline); });
      if (ec) return AsioError(ec, "write reply");
      return {};
    }
  }

  bool Stopping() const override { return core_->stopping(); }

  void Shutdown(bool force) override {
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this(), force] {
      if (self->closed_) return;
      if (force || !self->busy_) return self->CloseNow();
      self->shutdown_requested_ = true;
    });
  }

  Clock::rep IdleSince() const override {
    Clock::rep since = idle_since_.load();
    return since == kShed ? 0 : since;
  }

  void CloseIfIdle() override {
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      // Claimed first: a worker waiting for the next request that gets one at this moment sees
      // the claim and leaves the request alone.
      Clock::rep since = self->idle_since_.load();
      if (since == 0 || since == kShed) return;
      if (!self->idle_since_.compare_exchange_strong(since, kShed)) return;
      self->CloseNow();
    });
  }

 private:
  // Whether workers do the request's socket I/O themselves.
  static constexpr bool kDirect = !IsTlsStream<Stream>::value;
  // Room beyond the header limit so that the parser, not the buffer, notices a header too large.
  static constexpr size_t kSlack = 4096;
  // The first read of an idle connection: small, since most connections mostly wait.
  static constexpr size_t kIdleRead = 1024;
  // The buffer a body is read through.
  static constexpr size_t kBodyBuffer = 64 * 1024;
  // The largest socket read of a body for a reader that asks for that much.
  static constexpr size_t kMaxBodyRead = 1 << 20;
  // How much of a body the I/O thread reads before the request goes to a worker.
  static constexpr size_t kPreRead = 64 * 1024;
  // idle_since_ of a connection that was chosen to be shed.
  static constexpr Clock::rep kShed = -1;
  // How long a closing connection keeps reading (and dropping) what the client still sends, so
  // that the reply is not destroyed by a reset before the client read it.
  static constexpr std::chrono::milliseconds kLinger{500};

  auto& Lowest() { return boost::beast::get_lowest_layer(stream_); }

  TransferBudget::Limits BudgetLimits(std::chrono::milliseconds per_wait) const {
    const Options& o = core_->options();
    return {per_wait, o.transfer_grace, o.min_transfer_rate};
  }

  void Handshake() {
    Lowest().expires_after(core_->options().header_timeout);
    stream_.async_handshake(boost::asio::ssl::stream_base::server,
                            [self = this->shared_from_this()](boost::system::error_code ec) {
                              if (ec) return self->CloseNow();
                              if (self->refuse_) {
                                return self->RespondAndClose(503, "too many connections");
                              }
                              self->ReadNext();
                            });
  }

  void ReadNext() {
    if (closed_) return;
    if (core_->stopping() || shutdown_requested_) return CloseNow();
    NewParser();
    if (buffer_.size() > 0) return ReadHeader();
    // An idle connection keeps no more than the small first read.
    buffer_.shrink_to_fit();
    Lowest().expires_after(core_->options().idle_timeout);
    idle_since_.store(idle_from_);
    stream_.async_read_some(
        buffer_.prepare(kIdleRead),
        [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
          if (self->idle_since_.exchange(0) == kShed || ec) return self->CloseNow();
          self->buffer_.commit(n);
          self->ReadHeader();
        });
  }

  void ReadHeader() {
    Lowest().expires_after(core_->options().header_timeout);
    boost::beast::http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
          self->OnHeader(ec);
        });
  }

  void OnHeader(boost::system::error_code ec) {
    namespace http = boost::beast::http;
    if (closed_) return;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return RespondAndClose(431, "");
    }
    if (ec == http::error::body_limit) return RespondAndClose(413, "");
    if (ec == http::error::bad_version) return RespondAndClose(505, "");
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        (ec && ec.category() != http::make_error_code(http::error::bad_method).category())) {
      // The client went away, fell silent or the connection failed: nobody to answer.
      return CloseNow();
    }
    if (ec) return RespondAndClose(400, ec.message());

    RequestFrame frame;
    if (auto bad = FrameFromParser(frame)) return RespondAndClose(bad->status, bad->message);
    if (core_->stopping() || shutdown_requested_) return CloseNow();
    body_budget_.Reset();
    reply_budget_.Reset();
    pending_ = std::move(frame);
    if (pending_->has_body && !pending_->expect_continue) {
      buffer_.reserve(kBodyBuffer);
      prebody_ = std::make_unique<char[]>(kPreRead);
      return PreRead();
    }
    Dispatch();
  }

  // Reads the start of the body on the I/O thread, into prebody_, until the body ends, kPreRead
  // bytes are in or the parser fails (the handler's reads then see the failure after the bytes
  // before it). A client that runs out of its body budget meanwhile is cut off.
  void PreRead() {
    namespace http = boost::beast::http;
    if (parser_->is_done() || prebody_len_ == kPreRead) return Dispatch();
    auto& body = parser_->get().body();
    body.data = prebody_.get() + prebody_len_;
    body.size = kPreRead - prebody_len_;
    Deadline began = Clock::now();
    Lowest().expires_at(body_budget_.WaitDeadline(began));
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this(), began](boost::system::error_code ec, size_t) {
          self->OnPreRead(ec, began);
        });
  }

  void OnPreRead(boost::system::error_code ec, Deadline began) {
    namespace http = boost::beast::http;
    auto& body = parser_->get().body();
    size_t got = (kPreRead - prebody_len_) - body.size;
    body.data = nullptr;
    body.size = 0;
    prebody_len_ += got;
    body_budget_.Waited(Clock::now() - began);
    body_budget_.Moved(got);
    if (closed_) return;
    if (ec == http::error::need_buffer) ec = {};
    if (ec == boost::beast::error::timeout) return CloseNow();
    if (ec) {
      prebody_error_ = ec;
      return Dispatch();
    }
    PreRead();
  }

  // Hands the pending request to a worker.
  void Dispatch() {
    busy_ = true;
    Detach();
    core_->RequestStarted();
    core_->pool().Submit([self = this->shared_from_this(), frame = std::move(*pending_)]() mutable {
      self->Work(std::move(frame));
    });
    pending_.reset();
  }

  // The request of the header the parser holds.
  std::optional<FrameError> FrameFromParser(RequestFrame& frame) {
    ParseFacts facts;
    facts.chunked = parser_->chunked();
    if (auto length = parser_->content_length()) facts.content_length = *length;
    facts.keep_alive = parser_->keep_alive();
    facts.has_body = !parser_->is_done();
    return BuildFrame(parser_->get().base(), facts, remote_addr_, frame);
  }

  void NewParser() {
    ResetParser(parser_, core_->options().header_limit, core_->options().max_body_size);
  }

  // On a worker: serves frame and, while the client sends its next request soon enough, that
  // one too; then hands the connection back to the I/O thread.
  void Work(RequestFrame frame) {
    bool reusable = Serve(*this, std::move(frame), core_->handler());
    idle_from_ = Clock::now().time_since_epoch().count();
    core_->RequestEnded();
    while (reusable) {
      // Counted before stopping() is looked at, so that Stop either waits for it or it sees
      // the stop and does not begin.
      core_->RequestStarted();
      RequestFrame next;
      bool more = NextOnWorker(next);
      if (more) {
        body_budget_.Reset();
        reply_budget_.Reset();
        reusable = Serve(*this, std::move(next), core_->handler());
        idle_from_ = Clock::now().time_since_epoch().count();
      }
      core_->RequestEnded();
      if (!more) break;
    }
    core_->Post(stream_.get_executor(),
                [self = this->shared_from_this(), reusable] { self->OnRequestDone(reusable); });
  }

  // Takes the next request on the worker when its whole header arrives within the worker's
  // wait. Anything else (no request yet, half a header, a malformed one, the client gone) is
  // left untouched in the buffer for the I/O thread, which reads, answers or closes as usual.
  bool NextOnWorker(RequestFrame& next) {
    if constexpr (!kDirect) {
      return false;
    } else {
      if (core_->stopping() || core_->options().worker_wait.count() <= 0) return false;
      if (buffer_.size() == 0) {
        if (!core_->pool().HasSpare()) return false;
        Deadline deadline = std::chrono::steady_clock::now() + core_->options().worker_wait;
        // Idle meanwhile, for the server shedding idle connections: then the socket is shut
        // down, and the claim tells this worker not to serve what arrived.
        idle_since_.store(idle_from_);
        // A request queued for want of a worker ends the wait at once (this worker is more use
        // serving it than waiting on a quiet connection), and so does the server stopping.
        bool readable = WaitReadableUnless(fd_, {core_->pool().RecallFd()}, deadline);
        if (idle_since_.exchange(0) == kShed || !readable) return false;
        auto space = buffer_.prepare(boost::beast::read_size(buffer_, kIdleRead));
        WaitUntil wait(deadline);
        Result<size_t> got = ReceiveSome(fd_, static_cast<char*>(space.data()), space.size(), wait);
        if (!got.ok() || *got == 0) return false;
        buffer_.commit(*got);
      }
      NewParser();
      size_t used = ParseWholeHeader(buffer_, *parser_);
      if (used == 0 || FrameFromParser(next)) return false;
      // A body that is not wholly here yet is read by the I/O thread first, like any other: a
      // slow one must not hold the worker.
      if (next.has_body &&
          (next.request.content_length < 0 ||
           buffer_.size() - used < static_cast<uint64_t>(next.request.content_length))) {
        return false;
      }
      buffer_.consume(used);
      if (next.has_body) buffer_.reserve(kBodyBuffer);
      return true;
    }
  }

  // While a worker serves a plain socket, the socket is out of its I/O context (the descriptor
  // released from it): the requests the worker reads itself then wake no I/O thread on their
  // way. It goes back in when the worker hands the connection back.
  void Detach() {
    if constexpr (kDirect) {
      boost::system::error_code ec;
      auto local = Lowest().socket().local_endpoint(ec);
      if (ec) return;
      protocol_ = local.protocol();
      Lowest().socket().release(ec);
      detached_ = !ec;
    }
  }

  // False when the socket could not go back in (its descriptor is closed then).
  bool Reattach() {
    if constexpr (kDirect) {
      if (!detached_) return true;
      detached_ = false;
      boost::system::error_code ec;
      Lowest().socket().assign(*protocol_, fd_, ec);
      if (ec) {
        ::close(fd_);
        return false;
      }
      Lowest().socket().non_blocking(true, ec);
    }
    return true;
  }

  void OnRequestDone(bool reusable) {
    busy_ = false;
    parser_.reset();
    prebody_.reset();
    prebody_len_ = prebody_pos_ = 0;
    prebody_error_ = {};
    if (!Reattach()) {
      closed_ = true;
      return;
    }
    if (closed_) return Lowest().close();
    if (!reusable || shutdown_requested_ || core_->stopping()) return LingerClose();
    ReadNext();
  }

  // Answers a request that never reaches the handler, then closes.
  void RespondAndClose(int status, std::string_view detail) {
    std::string body = StatusLine(status).substr(9);  // "400 Bad Request\r\n"
    body.resize(body.size() - 2);
    if (!detail.empty()) {
      body += ": ";
      body += detail;
    }
    body += '\n';
    reply_ = StatusLine(status);
    reply_ += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    reply_ += std::to_string(body.size());
    reply_ += "\r\n\r\n";
    reply_ += body;
    Lowest().expires_after(core_->options().write_timeout);
    boost::asio::async_write(
        stream_, boost::asio::buffer(reply_),
        [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
          if (ec) return self->CloseNow();
          self->LingerClose();
        });
  }

  void LingerClose() {
    if (closed_) return;
    boost::system::error_code ec;
    Lowest().socket().shutdown(boost::asio::socket_base::shutdown_send, ec);
    if (ec) return CloseNow();
    discard_ = std::make_unique<char[]>(kDiscard);
    Lowest().expires_after(kLinger);
    Discard();
  }

  void Discard() {
    Lowest().async_read_some(
        boost::asio::buffer(discard_.get(), kDiscard),
        [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
          if (ec || self->closed_) return self->CloseNow();
          self->Discard();
        });
  }

  // A worker may be using the socket: then shutting it down makes the worker's calls fail, and
  // the descriptor is released when the worker hands the connection back.
  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    if (detached_) {
      // The worker's calls fail from now on; the descriptor closes when it comes back.
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    boost::system::error_code ec;
    Lowest().socket().shutdown(boost::asio::socket_base::shutdown_both, ec);
    if (!busy_) Lowest().close();
  }

  // Runs start(deadline) on the I/O thread, with the deadline that budget (and until) allow, and
  // waits (on the worker) for it to call Complete; a long wait parks the worker's thread.
  template <class Start>
  std::pair<boost::system::error_code, size_t> Await(TransferBudget& budget, Deadline until,
                                                     Start start) {
    {
      std::lock_guard<std::mutex> lock(op_mu_);
      op_done_ = false;
    }
    Deadline began = Clock::now();
    Deadline deadline = std::min(budget.WaitDeadline(began), until);
    if (!core_->Post(stream_.get_executor(), [self = this->shared_from_this(), start,
                                              deadline]() mutable { start(deadline); })) {
      return {boost::asio::error::operation_aborted, 0};
    }
    auto done = [this] { return op_done_; };
    std::unique_lock<std::mutex> lock(op_mu_);
    if (!op_cv_.wait_for(lock, kParkAfter, done)) {
      lock.unlock();
      {
        // Parked or not, the operation ends by its own deadline.
        ParkedThread parked(core_->pool());
        std::unique_lock<std::mutex> relock(op_mu_);
        op_cv_.wait(relock, done);
      }
      lock.lock();
    }
    budget.Waited(Clock::now() - began);
    budget.Moved(op_n_);
    return {op_ec_, op_n_};
  }

  void Complete(boost::system::error_code ec, size_t n) {
    std::lock_guard<std::mutex> lock(op_mu_);
    op_ec_ = ec;
    op_n_ = n;
    op_done_ = true;
    op_cv_.notify_one();
  }

  void StartBodyRead(char* buf, size_t n, Deadline deadline) {
    namespace http = boost::beast::http;
    if (closed_ || !parser_) return Complete(boost::asio::error::operation_aborted, 0);
    if (parser_->is_done()) return Complete({}, 0);
    parser_->get().body().data = buf;
    parser_->get().body().size = n;
    Lowest().expires_at(deadline);
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this(), buf, n, deadline](boost::system::error_code ec, size_t) {
          auto& body = self->parser_->get().body();
          size_t got = n - body.size;
          body.data = nullptr;
          body.size = 0;
          if (ec == http::error::need_buffer) ec = {};
          // A step that only parsed framing (a chunk's size line) gave no bytes yet.
          if (!ec && got == 0 && !self->parser_->is_done() && !self->closed_) {
            return self->StartBodyRead(buf, n, deadline);
          }
          self->Complete(ec, got);
        });
  }

  void StartSend(const std::vector<std::string_view>& pieces, Deadline deadline) {
    if (closed_) return Complete(boost::asio::error::operation_aborted, 0);
    send_buffers_.clear();
    for (std::string_view p : pieces) send_buffers_.emplace_back(p.data(), p.size());
    Lowest().expires_at(deadline);
    boost::asio::async_write(
        stream_, send_buffers_,
        [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
          self->Complete(ec, n);
        });
  }

  static constexpr size_t kDiscard = 4096;

  // First, so that the I/O context outlives the stream.
  std::shared_ptr<Core> core_;
  Stream stream_;
  const std::string remote_addr_;
  uint64_t id_ = 0;
  // The socket's descriptor, for a worker's direct I/O.
  int fd_ = -1;
  // Whether the descriptor is released from the socket (see Detach), and the socket's protocol
  // for putting it back.
  bool detached_ = false;
  using Protocol = typename std::remove_reference_t<
      decltype(boost::beast::get_lowest_layer(std::declval<Stream&>()).socket())>::protocol_type;
  std::optional<Protocol> protocol_;

  // Whether the connection counts against the limits (of address_key_).
  bool admitted_ = false;
  std::string address_key_;
  bool refuse_ = false;
  // When the connection began waiting for a request with nothing buffered (steady clock ticks);
  // 0 while it is not idle. Read from any thread by the server shedding idle connections.
  std::atomic<Clock::rep> idle_since_{0};
  // When the connection opened or last finished a request: what idle_since_ says while idle, so
  // that the one idle longest goes first whichever thread it waits on.
  Clock::rep idle_from_ = Clock::now().time_since_epoch().count();

  // I/O thread only, or the worker's while it serves a request.
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<RequestFrame> pending_;
  // The start of the body the I/O thread read (prebody_len_ bytes, prebody_pos_ of them handed
  // out), and how reading on failed.
  std::unique_ptr<char[]> prebody_;
  size_t prebody_len_ = 0;
  size_t prebody_pos_ = 0;
  boost::system::error_code prebody_error_;
  TransferBudget body_budget_;
  TransferBudget reply_budget_;
  bool busy_ = false;
  bool closed_ = false;
  bool shutdown_requested_ = false;
  std::string reply_;
  std::unique_ptr<char[]> discard_;
  std::vector<boost::asio::const_buffer> send_buffers_;

  // The hand-over between the worker and the I/O thread.
  std::mutex op_mu_;
  std::condition_variable op_cv_;
  bool op_done_ = false;
  boost::system::error_code op_ec_;
  size_t op_n_ = 0;
};

}  // namespace quenlow::httpserver
