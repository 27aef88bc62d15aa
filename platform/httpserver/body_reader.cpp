#include "platform/httpserver/body_reader.h"

#include <memory>

#include "platform/httpserver/errors.h"
#include "platform/httpserver/wire.h"
#include "platform/web/body.h"

namespace quenlow::httpserver {
namespace {

// Every body failure as the client's fault: too large, or malformed in some way.
Error BodyFault(const Error& err) {
  if (Is(err, web::ErrBodyTooLarge)) return err;
  return Error::WithMessage(err.message(), web::ErrMalformedBody);
}

}  // namespace

Result<size_t> BodyReader::Read(char* buf, size_t n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->conn == nullptr) return ErrBodyClosed;
  if (state_->body_eof || n == 0) return size_t{0};
  if (state_->read_failed) {
    return BodyFault(Error::New("http: read after a failed read of the body"));
  }
  if (state_->continue_owed) {
    state_->continue_owed = false;
    if (!state_->reply_started) {
      if (Error err = state_->conn->Send({kContinueReply}); !err.ok()) {
        state_->write_failed = true;
        return BodyFault(Wrapf("send 100 Continue: %w", err));
      }
    }
  }
  Result<size_t> got = state_->conn->ReadBody(buf, n, Deadline::max());
  if (!got.ok()) {
    state_->read_failed = true;
    return BodyFault(got.error());
  }
  if (*got == 0) state_->body_eof = true;
  return got;
}

bool DiscardRest(ExchangeState& state, uint64_t limit, Deadline until) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.body_eof) return true;
  if (state.read_failed || state.continue_owed || state.conn == nullptr) return false;
  constexpr size_t kScratch = 16 * 1024;
  auto scratch = std::make_unique<char[]>(kScratch);
  uint64_t total = 0;
  while (total <= limit) {
    Result<size_t> got = state.conn->ReadBody(scratch.get(), kScratch, until);
    if (!got.ok()) {
      state.read_failed = true;
      return false;
    }
    if (*got == 0) {
      state.body_eof = true;
      return true;
    }
    total += *got;
  }
  return false;
}

}  // namespace quenlow::httpserver
