// Asio and Beast error codes as error values.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

#include "platform/error/error.h"

namespace quenlow::httpserver {

// The error of operation op: an OS error keeps its errno ("read request body: connection reset
// by peer"); a time-out reads "op: i/o timeout"; a cancelled operation (the connection was
// closed) wraps ErrConnClosed; anything else carries the library's message.
Error AsioError(const boost::system::error_code& ec, const std::string& op);

}  // namespace quenlow::httpserver
