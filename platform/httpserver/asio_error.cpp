/*
 * Sorts an error code by specific values first, then by category, and falls back to its message
 * text.
 */
#include "platform/httpserver/asio_error.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/httpserver/errors.h"

namespace quenlow::httpserver {

Error AsioError(const boost::system::error_code& ec, const std::string& op) {
  if (ec == boost::beast::error::timeout) return Error::New(op + ": i/o timeout");
  // Both are system-category codes as well, so testing the category first would lose
  // ErrConnClosed.
  if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor) {
    return Wrapf(op + ": %w", ErrConnClosed);
  }
  if (ec.category() == boost::system::system_category()) return Error::Os(ec.value(), op);
  return Error::New(op + ": " + ec.message());
}

}  // namespace quenlow::httpserver
