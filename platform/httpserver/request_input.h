// What a connection reads its requests with.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/httpserver/conn.h"
#include "platform/httpserver/frame.h"
#include "platform/httpserver/options.h"
#include "platform/httpserver/request_parser.h"
#include "platform/httpserver/transfer_budget.h"

namespace quenlow::httpserver {

// The first read of a connection between requests: small, since most connections mostly wait.
inline constexpr size_t kIdleRead = 1024;
// The buffer a body is read through.
inline constexpr size_t kBodyBuffer = 64 * 1024;

// The start of a body that the I/O thread read before the request went to a worker, and how
// reading on failed there (a failure the handler's reads see after the bytes before it).
class PreReadBody {
 public:
  // How much of a body the I/O thread reads at most.
  static constexpr size_t kSize = 64 * 1024;

  // Makes room for a body about to be read.
  void Begin() { data_ = std::make_unique_for_overwrite<char[]>(kSize); }
  // Where the next bytes go, and how many fit.
  char* space() { return data_.get() + len_; }
  size_t room() const { return kSize - len_; }
  bool full() const { return len_ == kSize; }
  void Filled(size_t n) { len_ += n; }
  void Failed(boost::system::error_code ec) { error_ = ec; }

  // For the handler's read of up to n bytes: what is left of the bytes read ahead, else the
  // failure found while reading them; nullopt when neither is left (read on from the socket).
  std::optional<Result<size_t>> Take(char* buf, size_t n);
  // The bytes read ahead and not yet taken, and taking n of them (for a reader that copies them
  // elsewhere itself).
  std::string_view Pending() const { return {data_.get() + pos_, len_ - pos_}; }
  void Skip(size_t n) { pos_ += n; }
  // The failure found while reading ahead, once the bytes before it are taken; ok otherwise.
  Error Failure() const;
  // Forgets the body (the request ended).
  void Clear();

 private:
  std::unique_ptr<char[]> data_;
  size_t len_ = 0;
  size_t pos_ = 0;
  boost::system::error_code error_;
};

// The connection's reading state: the bytes received and not yet parsed, the parser of the
// current request, the start of its body and the budgets of its transfers.
//
// Thread-safety: none; it belongs to the thread that holds the connection, and its type says
// which: the session keeps it (a unique_ptr) while the I/O thread drives the connection, and it
// moves into the worker's Lease with each request and back with the connection afterwards.
struct RequestInput {
  explicit RequestInput(const Options& options);

  // A parser for the next request, within the options' header and body limits.
  void NewParser(const Options& options);
  // The request of the header the parser holds; the error when it cannot be served.
  std::optional<FrameError> Frame(const std::string& remote_addr, RequestFrame& frame);
  // Begins a new exchange's transfers (see TransferBudget).
  void ResetBudgets();
  // Forgets the request that ended (the buffer keeps what followed it).
  void EndRequest();

  boost::beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  PreReadBody prebody;
  TransferBudget body_budget;
  TransferBudget reply_budget;
  // When the connection opened or last finished a request (steady clock ticks): the rank it has
  // among idle connections (see IdleMark).
  Clock::rep idle_from;
};

}  // namespace quenlow::httpserver
