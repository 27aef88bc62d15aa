// The reply side of one exchange on a network connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/httpserver/conn.h"
#include "platform/httpserver/exchange_state.h"
#include "platform/web/response_writer.h"

namespace quenlow::httpserver {

// Streams a handler's reply to the connection. Small writes are gathered in a buffer of
// kReplyBufferSize bytes; the header goes out with the first bytes that do not fit, or when the
// reply finishes. The framing is chosen then:
//  - a "Content-Length" the handler set is kept (writing more than it is an error; writing less
//    closes the connection, so that the client sees the reply cut short);
//  - a reply that finished inside the buffer gets its exact "Content-Length";
//  - otherwise the body is chunked (HTTP/1.0: sent until the connection closes).
// HEAD replies and statuses without a body (1xx, 204, 304) send the header alone. A missing
// "Content-Type" is sniffed from the first bytes, a missing "Date" added. "Transfer-Encoding" is
// the writer's own; a handler's value is dropped.
//
// Thread-safety: belongs to the thread running the handler.
class ReplyWriter final : public web::ResponseWriter {
 public:
  static constexpr size_t kReplyBufferSize = 64 * 1024;

  ReplyWriter(std::shared_ptr<ExchangeState> state, const RequestFrame& frame);

  web::Header& Header() override { return header_; }
  // A status outside 100..999 becomes 500; interim statuses (1xx) are ignored, as the writer
  // sends only final replies.
  void WriteHeader(int status) override;
  Error Write(std::string_view data) override;

  // Completes the reply after the handler returned; close asks the client not to reuse the
  // connection. Returns whether the connection can carry another request. Ends the exchange:
  // later body reads fail.
  bool Finish(bool close);
  // Completes the reply of a handler that failed without returning normally: a 500 reply when
  // nothing was sent yet, else the reply is cut short. Returns false (the connection closes).
  bool Abort();

 private:
  enum class Framing { kNone, kLength, kChunked, kUntilClose };

  // Builds the header (kept in head_ until it goes out with the first bytes of the body).
  void Commit(bool done, std::string_view sample);
  // Sends the pending header and the pieces a and b as body bytes of the chosen framing;
  // last adds the end of a chunked body.
  Error Emit(std::string_view a, std::string_view b, bool last);
  void EndExchange();

  std::shared_ptr<ExchangeState> state_;
  const bool head_request_;
  const bool http10_;
  const bool client_keep_alive_;

  web::Header header_;
  web::Header sent_header_;
  int status_ = 200;
  bool wrote_header_ = false;
  // The "Content-Length" the reply declares; -1 when none.
  int64_t declared_ = -1;
  uint64_t written_ = 0;
  std::string buffer_;

  bool committed_ = false;
  Framing framing_ = Framing::kNone;
  bool close_ = false;
  std::string head_;
  Error error_;
};

}  // namespace quenlow::httpserver
