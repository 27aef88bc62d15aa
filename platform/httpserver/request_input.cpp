/*
 * Keeps what a connection needs to read its requests and hands out the body bytes read ahead.
 * PreReadBody gives up its bytes first and its read failure after them. For each request NewParser
 * comes before Frame, and EndRequest drops the parser and the body once the request is over.
 */
#include "platform/httpserver/request_input.h"

#include <algorithm>
#include <cstring>

namespace quenlow::httpserver {
namespace {

// Room beyond the header limit so that the parser, not the buffer, notices a header too large.
constexpr size_t kSlack = 4096;

TransferBudget::Limits BudgetLimits(const Options& o, std::chrono::milliseconds per_wait) {
  return {per_wait, o.transfer_grace, o.min_transfer_rate};
}

}  // namespace

std::optional<Result<size_t>> PreReadBody::Take(char* buf, size_t n) {
  if (pos_ < len_) {
    // With 10 bytes left and n of 4, three calls return 4, 4 and 2.
    size_t take = std::min(n, len_ - pos_);
    std::memcpy(buf, data_.get() + pos_, take);
    pos_ += take;
    return Result<size_t>(take);
  }
  if (Error failed = Failure(); !failed.ok()) return Result<size_t>(std::move(failed));
  return std::nullopt;
}

Error PreReadBody::Failure() const {
  // While bytes are pending the failure is held back, so the reader gets them all first.
  if (pos_ < len_ || !error_) return {};
  return BodyReadError(error_);
}

void PreReadBody::Clear() {
  data_.reset();
  len_ = pos_ = 0;
  error_ = {};
}

RequestInput::RequestInput(const Options& options)
    : buffer(options.header_limit + kSlack),
      body_budget(BudgetLimits(options, options.read_timeout)),
      reply_budget(BudgetLimits(options, options.write_timeout)),
      idle_from(Clock::now().time_since_epoch().count()) {}

void RequestInput::NewParser(const Options& options) {
  ResetParser(parser, options.header_limit, options.max_body_size);
}

std::optional<FrameError> RequestInput::Frame(const std::string& remote_addr,
                                              RequestFrame& frame) {
  ParseFacts facts;
  facts.chunked = parser->chunked();
  if (auto length = parser->content_length()) facts.content_length = *length;
  facts.keep_alive = parser->keep_alive();
  // Holds only while no more than the header is parsed: a parser already done then has no body to
  // come.
  facts.has_body = !parser->is_done();
  return BuildFrame(parser->get().base(), facts, remote_addr, frame);
}

void RequestInput::ResetBudgets() {
  body_budget.Reset();
  reply_budget.Reset();
}

void RequestInput::EndRequest() {
  parser.reset();
  prebody.Clear();
}

}  // namespace quenlow::httpserver
