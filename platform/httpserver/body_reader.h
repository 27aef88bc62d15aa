// The request body as the handler reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/httpserver/exchange_state.h"
#include "platform/io/io.h"
#include "platform/web/body.h"

namespace quenlow::httpserver {

// Streams the body from the connection as the handler asks for it: nothing is read ahead beyond
// the connection's own buffer. The first read answers a client that waits with "Expect:
// 100-continue" (unless the reply was already sent). A body cut short by the client is an error,
// never a silent end: every failure to read the body is or wraps web::ErrBodyTooLarge (the body
// passed the server's limit) or web::ErrMalformedBody (anything else: broken off, misframed,
// too slow), so that handlers answer them as the client's faults. Reads after the exchange
// ended fail.
//
// Splice (see web::SpliceableBody) moves the body into a pipe instead, where the connection
// offers it (a plain socket and a body of a declared length; see Conn::SpliceBody); it answers
// a waiting client like the first read, and its failures count as the reads' do.
//
// Thread-safety: reads are serialised with the reply's writes; concurrent reads are not
// meaningful (the order of the pieces would be lost).
class BodyReader final : public io::Reader, public web::SpliceableBody {
 public:
  explicit BodyReader(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  Result<size_t> Splice(int pipe_fd, size_t max) override;

 private:
  std::shared_ptr<ExchangeState> state_;
};

// After the handler: reads and discards what is left of the body, up to limit bytes and waiting
// for the client no later than until, so that the connection can carry the next request.
// Returns whether the body ended (else the connection must close). A client still waiting for
// "100 Continue" has sent no body; then it returns false without reading.
bool DiscardRest(ExchangeState& state, uint64_t limit, Deadline until);

}  // namespace quenlow::httpserver
