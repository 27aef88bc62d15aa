#include "platform/httpserver/body_reader.h"

#include <memory>

#include "platform/httpserver/errors.h"
#include "platform/httpserver/wire.h"

namespace quenlow::httpserver {

Result<size_t> BodyReader::Read(char* buf, size_t n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->conn == nullptr) return ErrBodyClosed;
  if (state_->body_eof || n == 0) return size_t{0};
  if (state_->read_failed) return Error::New("http: read after a failed read of the body");
  if (state_->continue_owed) {
    state_->continue_owed = false;
    if (!state_->reply_started) {
      if (Error err = state_->conn->Send({kContinueReply})) {
        state_->write_failed = true;
        return Wrapf("send 100 Continue: %w", err);
      }
    }
  }
  Result<size_t> got = state_->conn->ReadBody(buf, n);
  if (!got.ok()) {
    state_->read_failed = true;
    return Wrapf("read request body: %w", got.error());
  }
  if (*got == 0) state_->body_eof = true;
  return got;
}

bool DiscardRest(ExchangeState& state, uint64_t limit) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.body_eof) return true;
  if (state.read_failed || state.continue_owed || state.conn == nullptr) return false;
  constexpr size_t kScratch = 16 * 1024;
  auto scratch = std::make_unique<char[]>(kScratch);
  uint64_t total = 0;
  while (total <= limit) {
    Result<size_t> got = state.conn->ReadBody(scratch.get(), kScratch);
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
