/*
 * Builds a server-side TLS context from two PEM files, step by step, and returns an Error at the
 * first step that fails. The certificate chain goes in before the key, and the two are compared at
 * the end.
 */
#include "platform/httpserver/tls.h"

#include <openssl/ssl.h>

#include <exception>

namespace quenlow::httpserver {
namespace ssl = boost::asio::ssl;

Result<std::unique_ptr<ssl::context>> NewTlsContext(const std::string& cert_file,
                                                    const std::string& key_file) {
  std::unique_ptr<ssl::context> ctx;
  try {
    // The constructor reports failure by throwing, while the later calls fill ec, so only this
    // step needs the try block.
    ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  } catch (const std::exception& e) {
    return Error::New(std::string("create TLS context: ") + e.what());
  }
  boost::system::error_code ec;
  // tls_server by itself negotiates among several protocol versions; the no_ options rule out
  // those below TLS 1.2.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use,
                   ec);
  if (ec) return Error::New("set TLS options: " + ec.message());
  ctx->use_certificate_chain_file(cert_file, ec);
  if (ec) return Error::New("load TLS certificate " + cert_file + ": " + ec.message());
  ctx->use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) return Error::New("load TLS key " + key_file + ": " + ec.message());
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    return Error::New("TLS key " + key_file + " does not match the certificate " + cert_file);
  }
  return ctx;
}

}  // namespace quenlow::httpserver
