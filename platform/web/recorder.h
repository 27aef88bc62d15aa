// A response writer that keeps the reply in memory, for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/web/response_writer.h"

namespace quenlow::web {

// Records status, headers and body. The status is 200 until one is written (a reply nobody
// wrote ends as 200 with an empty body). The headers as they were when the status was sent are
// kept apart, as a network reply would carry them.
//
// Thread-safety: not safe for concurrent use.
class Recorder final : public ResponseWriter {
 public:
  web::Header& Header() override { return header_; }
  void WriteHeader(int status) override;
  Error Write(std::string_view data) override;

  int status() const { return status_; }
  // Whether a status was sent (explicitly or by a write).
  bool wrote_header() const { return wrote_header_; }
  // The headers of the reply: those sent with the status, or the current ones if none was sent.
  const web::Header& header() const { return wrote_header_ ? sent_header_ : header_; }
  const std::string& body() const { return body_; }

 private:
  web::Header header_;
  web::Header sent_header_;
  int status_ = 200;
  bool wrote_header_ = false;
  std::string body_;
};

}  // namespace quenlow::web
