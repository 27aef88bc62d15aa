// A byte stream that transforms what is written to it onto another stream and must be closed to
// write its last bytes (a compression stream).
//
// Thread-safety: one thread at a time.
#pragma once

#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::archive {

class StreamFilter : public io::Writer {
 public:
  // Writes what is still buffered and the stream's trailer; the stream below stays open.
  virtual Error Close() = 0;
};

}  // namespace quenlow::archive
