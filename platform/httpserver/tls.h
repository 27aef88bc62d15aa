// The TLS settings of an HTTPS server.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "platform/error/error.h"

namespace quenlow::httpserver {

// A server context with the PEM certificate chain and private key of the two files, speaking TLS
// 1.2 and later. Errors name the file that could not be used, or a key that does not belong to
// the certificate.
Result<std::unique_ptr<boost::asio::ssl::context>> NewTlsContext(const std::string& cert_file,
                                                                 const std::string& key_file);

}  // namespace quenlow::httpserver
