#include "platform/httpserver/body_reader.h"

#include <memory>
#include <optional>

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

// Called with state.mu held before a transfer of up to n bytes of the body: what to answer
// instead of transferring (the body's end, a failure), or nullopt to go on. A "100 Continue"
// owed to the client is sent first.
std::optional<Result<size_t>> BeforeTransfer(ExchangeState& state, size_t n) REQUIRES(state.mu) {
  if (state.conn == nullptr) return Result<size_t>(ErrBodyClosed);
  if (state.body_eof || n == 0) return Result<size_t>(size_t{0});
  if (state.read_failed) {
    return Result<size_t>(BodyFault(Error::New("http: read after a failed read of the body")));
  }
  if (state.continue_owed) {
    state.continue_owed = false;
    if (!state.reply_started) {
      if (Error err = state.conn->Send({kContinueReply}); !err.ok()) {
        state.write_failed = true;
        return Result<size_t>(BodyFault(Wrapf("send 100 Continue: %w", err)));
      }
    }
  }
  return std::nullopt;
}

// Called with state.mu held: records how a transfer went.
Result<size_t> AfterTransfer(ExchangeState& state, Result<size_t> got) REQUIRES(state.mu) {
  if (!got.ok()) {
    state.read_failed = true;
    return BodyFault(got.error());
  }
  if (*got == 0) state.body_eof = true;
  return got;
}

}  // namespace

Result<size_t> BodyReader::Read(char* buf, size_t n) {
  ExchangeState& state = *state_;
  sync::MutexLock lock(state.mu);
  if (auto answer = BeforeTransfer(state, n)) return std::move(*answer);
  return AfterTransfer(state, state.conn->ReadBody(buf, n, Deadline::max()));
}

Result<size_t> BodyReader::Splice(int pipe_fd, size_t max) {
  ExchangeState& state = *state_;
  sync::MutexLock lock(state.mu);
  if (auto answer = BeforeTransfer(state, max)) return std::move(*answer);
  Result<size_t> got = state.conn->SpliceBody(pipe_fd, max, Deadline::max());
  // Not a failure of the body: the caller reads it instead.
  if (!got.ok() && Is(got.error(), web::ErrSpliceNotOffered)) return got;
  return AfterTransfer(state, std::move(got));
}

bool DiscardRest(ExchangeState& state, uint64_t limit, Deadline until) {
  sync::MutexLock lock(state.mu);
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
