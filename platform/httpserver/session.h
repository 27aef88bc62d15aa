// One client connection: its life on an I/O thread, and the hand-over of each request to a
// worker.
#pragma once

#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/httpserver/core.h"
#include "platform/httpserver/direct_conn.h"
#include "platform/httpserver/exchange.h"
#include "platform/httpserver/idle_mark.h"
#include "platform/httpserver/lease.h"
#include "platform/httpserver/posted_conn.h"
#include "platform/httpserver/released_socket.h"
#include "platform/httpserver/request_input.h"
#include "platform/web/status_text.h"
#include "platform/httpserver/wire.h"

namespace quenlow::httpserver {

template <class T>
struct IsTlsStream : std::false_type {};
template <class Next>
struct IsTlsStream<boost::beast::ssl_stream<Next>> : std::true_type {};

// A connection over Stream: a beast::basic_stream (TCP or Unix socket) or an ssl_stream over
// one. Its own work runs on the one thread of its I/O context, asynchronously: the idle wait,
// the header, the first part of the body (up to PreReadBody::kSize bytes, or all of a small
// one), answering malformed requests, closing. So a client that is slow to send its request
// holds no worker. Then the request goes to a worker with the connection's Lease; the worker
// serves it, on a plain socket with its own blocking I/O (DirectConn), over TLS through
// operations posted to the I/O thread (PostedConn), and hands the lease back. Every wait on the
// client is bounded: the header by Options::header_timeout, the body and the reply by their
// transfer budgets, and a worker kept waiting parks its thread (see ClientWait).
//
// The states, where each runs, and who holds the socket and the RequestInput in it:
//
//   state         runs on     socket                                 RequestInput
//   Handshake     I/O thread  stream_ (TLS only), header_timeout     input_
//   Idle          I/O thread  stream_, idle_timeout; idle_ is set    input_
//   Header        I/O thread  stream_, header_timeout                input_
//   PreRead       I/O thread  stream_, the body's budget             input_
//   Serving       worker      plain: Lease::socket (ReleasedSocket)  Lease::input
//                             TLS: stream_, operations posted back
//   NextOnWorker  worker      Lease::socket (plain only),            Lease::input
//                             worker_wait; idle_ is set
//   Closing       I/O thread  stream_: a reply, then kLinger         input_
//   Closed        -           closed                                 -
//
//   Start        -> Handshake (TLS) | Idle | Closing (refused: 503)
//   Handshake    -> Idle | Closing (refused: 503) | Closed (failed)
//   Idle         -> Header (bytes came) | Closed (time-out, end of stream, shed)
//   Header       -> PreRead (a body, no 100-continue) | Serving | Closing (malformed: 4xx, 505)
//                   | Closed (the client went away)
//   PreRead      -> Serving (the body ended, the buffer is full, or reading failed: the handler
//                   sees the failure) | Closed (too slow)
//   Serving      -> NextOnWorker (plain, reusable, a worker spare) | handed back to Header
//                   (bytes buffered), Idle, Closing (not reusable, stopping) or Closed (shut
//                   down meanwhile)
//   NextOnWorker -> Serving (a whole request came) | handed back as from Serving
//
// Shutdown and CloseIfIdle may come from any thread; they post to the I/O thread. A connection
// being served is then shut down (the worker's calls fail, its waits end) and closes when the
// lease comes back.
//
// Thread-safety: Shutdown, IdleSince and CloseIfIdle from any thread; Work on the worker that
// holds the lease; everything else on the I/O thread.
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<Core> core, std::string remote_addr, Args&&... stream_args)
      : core_(std::move(core)),
        stream_(std::forward<Args>(stream_args)...),
        remote_addr_(std::move(remote_addr)),
        input_(std::make_unique<RequestInput>(core_->options())) {}

  ~Session() override {
    if (id_ != 0) core_->RemoveConnection(id_);
    if (admitted_) core_->limits().Release(address_key_);
    if (refuse_) core_->EndRefusal();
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

  void Shutdown(bool force) override {
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this(), force] {
      if (self->closed_) return;
      if (force || !self->lent()) return self->CloseNow();
      self->shutdown_requested_ = true;
    });
  }

  Clock::rep IdleSince() const override { return idle_.Since(); }

  void CloseIfIdle() override {
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      // Claimed first: a worker waiting for the next request that gets one at this moment sees
      // the claim and leaves the request alone.
      if (self->idle_.Claim()) self->CloseNow();
    });
  }

 private:
  friend class PostedConn<Session>;

  // Whether workers do the request's socket I/O themselves.
  static constexpr bool kDirect = !IsTlsStream<Stream>::value;
  using Socket = std::remove_reference_t<
      decltype(boost::beast::get_lowest_layer(std::declval<Stream&>()).socket())>;
  using WorkerLease = Lease<std::conditional_t<kDirect, ReleasedSocket<Socket>, SocketStaysOnIo>>;
  // How long a closing connection keeps reading (and dropping) what the client still sends, so
  // that the reply is not destroyed by a reset before the client read it.
  static constexpr std::chrono::milliseconds kLinger{500};
  static constexpr size_t kDiscard = 4096;

  // The completion a worker posts to give the lease back.
  struct HandBack {
    std::shared_ptr<Session> session;
    WorkerLease lease;
    bool reusable;
    void operator()() { session->OnRequestDone(std::move(lease), reusable); }
  };

  auto& Lowest() { return boost::beast::get_lowest_layer(stream_); }
  // Whether a worker holds the connection (Serving, NextOnWorker).
  bool lent() const { return input_ == nullptr; }

  // For PostedConn.
  template <class Fn>
  bool RunOnIo(Fn&& fn) {
    return core_->Post(stream_.get_executor(), std::forward<Fn>(fn));
  }
  Stream& stream() { return stream_; }
  auto& lowest() { return Lowest(); }
  bool closed() const { return closed_; }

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
    input_->NewParser(core_->options());
    if (input_->buffer.size() > 0) return ReadHeader();
    // An idle connection keeps no more than the small first read.
    input_->buffer.shrink_to_fit();
    Lowest().expires_after(core_->options().idle_timeout);
    idle_.Begin(input_->idle_from);
    stream_.async_read_some(
        input_->buffer.prepare(kIdleRead),
        [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
          if (!self->idle_.End() || ec) return self->CloseNow();
          self->input_->buffer.commit(n);
          self->ReadHeader();
        });
  }

  void ReadHeader() {
    Lowest().expires_after(core_->options().header_timeout);
    boost::beast::http::async_read_header(
        stream_, input_->buffer, *input_->parser,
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
    if (auto bad = input_->Frame(remote_addr_, frame)) {
      return RespondAndClose(bad->status, bad->message);
    }
    if (core_->stopping() || shutdown_requested_) return CloseNow();
    input_->ResetBudgets();
    if (frame.has_body && !frame.expect_continue) {
      input_->buffer.reserve(kBodyBuffer);
      input_->prebody.Begin();
      pending_ = std::move(frame);
      return PreRead();
    }
    Dispatch(std::move(frame));
  }

  // Reads the start of the body on the I/O thread, into the RequestInput's PreReadBody, until
  // the body ends, the PreReadBody is full or the parser fails (the handler's reads then see the
  // failure after the bytes before it). A client that runs out of its body budget meanwhile is
  // cut off.
  void PreRead() {
    namespace http = boost::beast::http;
    PreReadBody& prebody = input_->prebody;
    if (input_->parser->is_done() || prebody.full()) return DispatchPending();
    auto& body = input_->parser->get().body();
    body.data = prebody.space();
    body.size = prebody.room();
    Deadline began = Clock::now();
    Lowest().expires_at(input_->body_budget.WaitDeadline(began));
    http::async_read_some(
        stream_, input_->buffer, *input_->parser,
        [self = this->shared_from_this(), began](boost::system::error_code ec, size_t) {
          self->OnPreRead(ec, began);
        });
  }

  void OnPreRead(boost::system::error_code ec, Deadline began) {
    namespace http = boost::beast::http;
    auto& body = input_->parser->get().body();
    size_t got = input_->prebody.room() - body.size;
    body.data = nullptr;
    body.size = 0;
    input_->prebody.Filled(got);
    input_->body_budget.Waited(Clock::now() - began);
    input_->body_budget.Moved(got);
    if (closed_) return;
    if (ec == http::error::need_buffer) ec = {};
    if (ec == boost::beast::error::timeout) return CloseNow();
    if (ec) {
      input_->prebody.Failed(ec);
      return DispatchPending();
    }
    PreRead();
  }

  void DispatchPending() {
    RequestFrame frame = std::move(*pending_);
    pending_.reset();
    Dispatch(std::move(frame));
  }

  // Lends the connection to a worker, which serves frame (see Work).
  void Dispatch(RequestFrame frame) {
    WorkerLease lease;
    if constexpr (kDirect) {
      // Out of the I/O context while the worker has it: the requests it reads itself then wake
      // no I/O thread on their way. A socket that cannot be taken out is broken: it closes.
      lease.socket = ReleasedSocket<Socket>::Release(Lowest().socket());
      if (!lease.socket) return CloseNow();
      lent_fd_ = lease.socket.fd();
    }
    lease.input = std::move(input_);
    core_->RequestStarted();
    core_->pool().Submit([self = this->shared_from_this(), lease = std::move(lease),
                          frame = std::move(frame)]() mutable {
      self->Work(std::move(lease), std::move(frame));
    });
  }

  // On the worker holding lease: serves frame and, on a plain socket, the connection's next
  // requests while they come soon enough; then hands the lease back to the I/O thread.
  void Work(WorkerLease lease, RequestFrame frame) {
    RequestInput& input = *lease.input;
    bool reusable;
    if constexpr (kDirect) {
      DirectConn conn(lease.socket.fd(), input, *core_, idle_);
      reusable = ServeOne(conn, input, std::move(frame));
      while (reusable) {
        // Counted before stopping() is looked at, so that Stop either waits for it or it sees
        // the stop and does not begin.
        core_->RequestStarted();
        RequestFrame next;
        bool more = conn.NextRequest(remote_addr_, next);
        if (!more) {
          core_->RequestEnded();
          break;
        }
        reusable = ServeOne(conn, input, std::move(next));
      }
    } else {
      PostedConn<Session> conn(this->shared_from_this(), input, *core_);
      reusable = ServeOne(conn, input, std::move(frame));
    }
    HandBack back{this->shared_from_this(), std::move(lease), reusable};
    if (!core_->Post(stream_.get_executor(), std::move(back))) {
      // The I/O threads are ending. The descriptor stays open until the session goes, so that
      // its number is not reused while an I/O thread may still shut it down.
      kept_ = std::move(back.lease);
    }
  }

  // On the worker: one request, counted as started by the caller.
  bool ServeOne(Conn& conn, RequestInput& input, RequestFrame frame) {
    bool reusable = Serve(conn, std::move(frame), core_->handler());
    input.idle_from = Clock::now().time_since_epoch().count();
    core_->RequestEnded();
    return reusable;
  }

  void OnRequestDone(WorkerLease lease, bool reusable) {
    lent_fd_ = -1;
    input_ = std::move(lease.input);
    input_->EndRequest();
    if constexpr (kDirect) {
      if (!std::move(lease.socket).Restore(Lowest().socket())) {
        closed_ = true;
        return;
      }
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

  // While a worker holds the connection, shutting the socket down makes the worker's calls
  // fail; it closes when the lease comes back.
  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    if (lent()) {
      if constexpr (kDirect) {
        ::shutdown(lent_fd_, SHUT_RDWR);
      } else {
        Lowest().socket().shutdown(boost::asio::socket_base::shutdown_both, ec);
      }
      return;
    }
    Lowest().socket().shutdown(boost::asio::socket_base::shutdown_both, ec);
    Lowest().close();
  }

  // First, so that the I/O context outlives the stream.
  std::shared_ptr<Core> core_;
  Stream stream_;
  const std::string remote_addr_;
  uint64_t id_ = 0;
  // Whether the connection counts against the limits (of address_key_).
  bool admitted_ = false;
  std::string address_key_;
  bool refuse_ = false;
  // Set while the connection waits for a request with nothing buffered, on either thread.
  IdleMark idle_;

  // I/O thread only. The reading state; null while a worker holds the lease.
  std::unique_ptr<RequestInput> input_;
  // While a worker holds a plain socket: its descriptor's number, for CloseNow.
  int lent_fd_ = -1;
  // A request whose body is being pre-read.
  std::optional<RequestFrame> pending_;
  bool closed_ = false;
  bool shutdown_requested_ = false;
  std::string reply_;
  std::unique_ptr<char[]> discard_;

  // Written once by a worker whose lease could not go back; then only the destructor reads it.
  WorkerLease kept_;
};

}  // namespace quenlow::httpserver
