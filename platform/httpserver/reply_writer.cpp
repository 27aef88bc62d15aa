/*
 * Turns a handler's calls into one HTTP reply on the connection. WriteHeader fixes the status and
 * the fields, and Write gathers body bytes until they outgrow the buffer. Commit then picks the
 * framing and builds the head, and Emit sends the head together with the body bytes. Finish
 * commits whatever is still held back, while Abort swaps a reply not yet committed for a 500. The
 * connection pointer and the failure flags are shared through the exchange state and used under
 * its mutex; a null pointer there means the exchange is over.
 */
#include "platform/httpserver/reply_writer.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "platform/httpserver/errors.h"
#include "platform/httpserver/wire.h"
#include "platform/log/log.h"
#include "platform/web/http_date.h"
#include "platform/web/sniff.h"

namespace quenlow::httpserver {
namespace {

// A "Content-Length" value: decimal digits only, no sign, no blanks.
int64_t ParseLength(std::string_view text) {
  int64_t v = -1;
  // std::from_chars takes a leading minus for a signed type, so without this check "-0" would pass
  // as 0.
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "12abc" stops before the end and a number beyond int64_t sets ec; both count as invalid.
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return v;
}

}  // namespace

ReplyWriter::ReplyWriter(std::shared_ptr<ExchangeState> state, const RequestFrame& frame)
    : state_(std::move(state)),
      head_request_(frame.head),
      http10_(frame.http10),
      client_keep_alive_(frame.keep_alive) {}

void ReplyWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  if (status < 100 || status > 999) {
    log::Printf("httpserver: invalid reply status %d", status);
    status = 500;
  }
  // Returns before wrote_header_ is set, so the final status can still follow.
  if (status < 200) return;
  wrote_header_ = true;
  status_ = status;
  // The copy freezes the fields: what the handler changes through Header() after this is not sent.
  sent_header_ = header_;
  const std::vector<std::string>& lengths = sent_header_.Values("Content-Length");
  if (lengths.empty()) return;
  int64_t n = ParseLength(lengths[0]);
  // The texts are compared, not the numbers: "5" twice collapses into one field below, while "5"
  // with "6", or with "05", is refused.
  for (const std::string& other : lengths) {
    if (other != lengths[0]) n = -1;
  }
  if (n < 0) {
    log::Printf("httpserver: invalid Content-Length %q", lengths[0]);
    // declared_ stays -1, so Commit frames the reply as if the handler had given no length.
    sent_header_.Del("Content-Length");
    return;
  }
  declared_ = n;
  sent_header_.Set("Content-Length", std::to_string(n));
}

Error ReplyWriter::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  if (!error_.ok()) return error_;
  if (!BodyAllowedForStatus(status_)) return ErrBodyNotAllowed;
  if (data.empty()) return {};
  // Refuses the whole call before anything is counted or stored: with 10 bytes declared and 8
  // written, 2 more are taken but 3 are refused.
  if (declared_ >= 0 && written_ + data.size() > static_cast<uint64_t>(declared_)) {
    return ErrContentLength;
  }
  written_ += data.size();
  if (buffer_.size() + data.size() <= kReplyBufferSize) {
    // Grown as needed: most replies are far smaller than the buffer may become.
    buffer_.append(data);
    return {};
  }
  // More may follow, so done is false and no length is derived from written_. The sample is the
  // start of the body: the buffer if it holds anything, else this call's data.
  if (!committed_) Commit(false, buffer_.empty() ? data : std::string_view(buffer_));
  Error err = Emit(buffer_, data, false);
  buffer_.clear();
  return err;
}

void ReplyWriter::Commit(bool done, std::string_view sample) {
  committed_ = true;
  web::Header h = std::move(sent_header_);
  h.Del("Transfer-Encoding");
  bool body_allowed = BodyAllowedForStatus(status_);
  if (!body_allowed) {
    // Fields that describe a body go with it; a 304's would describe the cached
    // representation, which the handler's values need not match.
    h.Del("Content-Length");
    if (status_ == 304) h.Del("Content-Type");
    declared_ = -1;
  } else {
    // Only with done is written_ the whole body. A HEAD reply whose handler wrote nothing gets no
    // length, since 0 would state a size the handler never gave.
    if (declared_ < 0 && done && (!head_request_ || written_ > 0)) {
      declared_ = static_cast<int64_t>(written_);
      h.Set("Content-Length", std::to_string(written_));
    }
    // An encoded body is not sniffed: its first bytes show the encoding, not the type beneath it.
    if (!h.Has("Content-Type") && !h.Has("Content-Encoding") && !sample.empty()) {
      h.Set("Content-Type", web::DetectContentType(sample.substr(0, web::kSniffLength)));
    }
  }
  if (!h.Has("Date")) h.Set("Date", web::FormatHTTPDate(std::chrono::system_clock::now()));

  // Tested first, so that a HEAD reply keeps its "Content-Length" field yet sends no body.
  if (head_request_ || !body_allowed) {
    framing_ = Framing::kNone;
  } else if (declared_ >= 0) {
    framing_ = Framing::kLength;
  } else if (!http10_) {
    framing_ = Framing::kChunked;
    h.Set("Transfer-Encoding", "chunked");
  } else {
    framing_ = Framing::kUntilClose;
    close_ = true;
  }
  bool stopping;
  {
    sync::MutexLock lock(state_->mu);
    stopping = state_->conn != nullptr && state_->conn->Stopping();
  }
  if (!client_keep_alive_ || stopping || HasToken(h.Values("Connection"), "close")) {
    close_ = true;
  }
  // HTTP/1.1 connections persist unless told otherwise, HTTP/1.0 ones close unless told otherwise,
  // so only the latter need "keep-alive" spelled out.
  if (close_) {
    h.Set("Connection", "close");
  } else if (http10_) {
    h.Set("Connection", "keep-alive");
  }
  head_ = StatusLine(status_);
  AppendFields(h, head_);
  head_ += "\r\n";
}

Error ReplyWriter::Emit(std::string_view a, std::string_view b, bool last) {
  std::vector<std::string_view> pieces;
  if (!head_.empty()) pieces.push_back(head_);
  // Declared outside the switch because pieces only refers to its bytes, which must last until
  // Send.
  std::string size_line;
  switch (framing_) {
    case Framing::kNone:
      break;
    case Framing::kLength:
    case Framing::kUntilClose:
      if (!a.empty()) pieces.push_back(a);
      if (!b.empty()) pieces.push_back(b);
      break;
    case Framing::kChunked:
      // A chunk of size zero means the end of the body, so empty input must not produce one.
      if (a.size() + b.size() > 0) {
        size_line = ChunkSizeLine(a.size() + b.size());
        pieces.push_back(size_line);
        if (!a.empty()) pieces.push_back(a);
        if (!b.empty()) pieces.push_back(b);
        pieces.push_back("\r\n");
      }
      if (last) pieces.push_back(kLastChunk);
      break;
  }
  if (pieces.empty()) return {};
  // Held across Send, so EndExchange cannot clear conn while it is in use.
  sync::MutexLock lock(state_->mu);
  if (state_->conn == nullptr) {
    error_ = ErrConnClosed;
    return error_;
  }
  if (state_->write_failed) {
    error_ = ErrConnClosed;
    return error_;
  }
  state_->reply_started = true;
  Error err = state_->conn->Send(pieces);
  // Emptied only after Send, as pieces points into it; from then on later calls send body bytes
  // alone.
  head_.clear();
  if (!err.ok()) {
    state_->write_failed = true;
    error_ = Wrapf("send reply: %w", err);
  }
  return error_;
}

bool ReplyWriter::Finish(bool close) {
  if (!wrote_header_) WriteHeader(200);
  if (close) close_ = true;
  if (!committed_) Commit(true, buffer_);
  (void)Emit(buffer_, {}, true);  // a failure stays in error_, which the return reports
  buffer_.clear();
  // A reply shorter than it declared leaves the client waiting for the rest: only closing the
  // connection tells it the reply ended.
  if (framing_ == Framing::kLength && written_ < static_cast<uint64_t>(declared_)) close_ = true;
  // Comes before the return value is worked out, because it may still set close_.
  EndExchange();
  return !close_ && error_.ok();
}

bool ReplyWriter::Abort() {
  // Until Commit nothing has left, so the reply state is reset and WriteHeader and Write can run
  // again as for a new reply.
  if (!committed_) {
    header_ = web::Header();
    header_.Set("Content-Type", "text/plain; charset=utf-8");
    header_.Set("X-Content-Type-Options", "nosniff");
    wrote_header_ = false;
    declared_ = -1;
    written_ = 0;
    buffer_.clear();
    error_ = Error();
    WriteHeader(500);
    (void)Write("500 Internal Server Error\n");  // a failure stays in error_ for Finish
    Finish(true);
  } else {
    // Bytes still buffered are dropped and no last chunk is sent, so a chunked reply shows as cut
    // short.
    EndExchange();
  }
  return false;
}

void ReplyWriter::EndExchange() {
  sync::MutexLock lock(state_->mu);
  if (state_->read_failed || state_->write_failed) close_ = true;
  state_->conn = nullptr;
}

}  // namespace quenlow::httpserver
