/*
 * Keeps the first status with a copy of the headers at that moment, and gathers body bytes.
 */
#include "platform/web/recorder.h"

namespace quenlow::web {

void Recorder::WriteHeader(int status) {
  if (wrote_header_) return;
  wrote_header_ = true;
  status_ = status;
  sent_header_ = header_;
}

Error Recorder::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  body_.append(data);
  return {};
}

}  // namespace quenlow::web
