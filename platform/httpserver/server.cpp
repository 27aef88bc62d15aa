/*
 * Brings the server up and decides the fate of each accepted connection. Start checks the options,
 * settles the limits, builds the Core, loads TLS, opens one listener (TCP or Unix) and then runs
 * the I/O. The listener's callback picks the session type by transport and TLS, and StartSession
 * serves, refuses or drops the connection. TLS must be set on the core before listening, because
 * each listen function looks at it once, when it builds its callback.
 */
#include "platform/httpserver/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <exception>
#include <thread>

#include "platform/httpserver/acceptor.h"
#include "platform/httpserver/asio_error.h"
#include "platform/httpserver/core.h"
#include "platform/httpserver/fd_limit.h"
#include "platform/httpserver/frame.h"
#include "platform/httpserver/session.h"
#include "platform/httpserver/tls.h"

namespace quenlow::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using unix_socket = net::local::stream_protocol;
using UnixStream = beast::basic_stream<unix_socket>;

// The peer of a Unix socket has no address of its own.
constexpr const char* kUnixPeer = "@";

// The connections the server keeps open when Options::max_connections is 0: three quarters of
// the descriptors it may open, the rest left for files, the database and the like.
size_t DefaultMaxConnections(size_t fd_limit) {
  // Zero is treated as a limit not known; 1024 then gives 768 connections.
  if (fd_limit == 0) fd_limit = 1024;
  // Caps a huge or unlimited value, so the default never exceeds 12582912 connections.
  if (fd_limit > (size_t{1} << 24)) fd_limit = size_t{1} << 24;
  return fd_limit - fd_limit / 4;
}

// What the per-address limit counts a TCP peer by: its IP address (an IPv4 address mapped into
// IPv6 as IPv4), whatever its port.
std::string AddressKey(const tcp::endpoint& peer) {
  net::ip::address a = peer.address();
  // An IPv6 socket that also takes IPv4 shows such peers in mapped form; unwrapping them gives one
  // client the same key either way.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  }
  return a.to_string();
}

// Serves a newcomer from address key (empty: none), or refuses it with 503 when it is over the
// connection limits, or closes it at once when too many are being refused already.
template <class Stream, class Socket>
void StartSession(Core& core, std::string peer, const std::string& key, Socket socket) {
  bool admitted = core.AdmitConnection(key);
  // BeginRefusal is asked only for a connection not admitted. The socket is held by value, so
  // returning here closes it.
  if (!admitted && !core.BeginRefusal()) return;
  std::shared_ptr<Session<Stream>> session;
  // Chosen at compile time, as only the TLS session takes a context. It is dereferenced, so a TLS
  // stream type may be used only when core.tls() is set, which both callers check.
  if constexpr (IsTlsStream<Stream>::value) {
    session = std::make_shared<Session<Stream>>(core.shared_from_this(), std::move(peer),
                                                std::move(socket), *core.tls());
  } else {
    session = std::make_shared<Session<Stream>>(core.shared_from_this(), std::move(peer),
                                                std::move(socket));
  }
  // The verdict is given to the session before Start, so it is in place when the session begins to
  // run.
  if (admitted) {
    session->SetAdmitted(key);
  } else {
    session->Refuse();
  }
  session->Start();
}

// Opens, binds and starts the TCP listener. port and addr are outputs, written only once the
// socket is listening; on an earlier error they keep their values.
Result<std::shared_ptr<Listener>> ListenTcp(Core& core, uint16_t& port, std::string& addr) {
  const Options& o = core.options();
  boost::system::error_code ec;
  tcp::resolver resolver(core.listener_io());
  // An empty address means every IPv4 interface, not IPv6.
  std::string host = o.address.empty() ? "0.0.0.0" : o.address;
  auto results = resolver.resolve(host, std::to_string(o.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return AsioError(ec, "resolve " + host);
  if (results.empty()) return Error::New("resolve " + host + ": no address");
  // Only the first result is used, so a name with several addresses is listened on at one of them.
  tcp::endpoint endpoint = results.begin()->endpoint();
  std::string where = RemoteAddr(endpoint);

  tcp::acceptor acceptor(core.listener_io());
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return AsioError(ec, "listen tcp " + where);
  // Must come before bind to have effect; it lets a restarted server bind while connections of the
  // previous run linger in TIME_WAIT.
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return AsioError(ec, "listen tcp " + where);
  acceptor.bind(endpoint, ec);
  if (ec) return AsioError(ec, "listen tcp " + where);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return AsioError(ec, "listen tcp " + where);
  // Read back from the socket because a requested port of 0 makes the system choose one.
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return AsioError(ec, "listen tcp " + where);
  port = bound.port();
  addr = RemoteAddr(bound);

  bool tls = core.tls() != nullptr;
  // Holds core by reference, so the Core must outlive the listener that keeps this callback.
  auto accepted = [&core, tls](tcp::socket socket) {
    boost::system::error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) return;  // gone already
    // Replies leave in few, whole writes: waiting to coalesce them only adds latency.
    socket.set_option(tcp::no_delay(true), peer_ec);
    std::string key = AddressKey(peer);
    if (tls) {
      StartSession<beast::ssl_stream<beast::tcp_stream>>(core, RemoteAddr(peer), key,
                                                         std::move(socket));
    } else {
      StartSession<beast::tcp_stream>(core, RemoteAddr(peer), key, std::move(socket));
    }
  };
  auto listener = std::make_shared<Acceptor<tcp>>(core, std::move(acceptor), accepted);
  listener->Run();
  return std::shared_ptr<Listener>(listener);
}

Result<std::shared_ptr<Listener>> ListenUnix(Core& core) {
  const std::string& path = core.options().socket_path;
  boost::system::error_code ec;
  unix_socket::endpoint endpoint;
  // The endpoint's constructor throws when the path is too long for a socket address; this turns
  // that into an ordinary error result.
  try {
    endpoint = unix_socket::endpoint(path);
  } catch (const std::exception& e) {
    return Error::New("listen unix " + path + ": " + e.what());
  }
  unix_socket::acceptor acceptor(core.listener_io());
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return AsioError(ec, "listen unix " + path);
  // Creates the socket file, and fails when the path exists already.
  acceptor.bind(endpoint, ec);
  if (ec) return AsioError(ec, "listen unix " + path);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return AsioError(ec, "listen unix " + path);

  bool tls = core.tls() != nullptr;
  auto accepted = [&core, tls](unix_socket::socket socket) {
    // Every peer of a Unix socket has the same (empty) address: only the total limit applies.
    if (tls) {
      StartSession<beast::ssl_stream<UnixStream>>(core, kUnixPeer, "", std::move(socket));
    } else {
      StartSession<UnixStream>(core, kUnixPeer, "", std::move(socket));
    }
  };
  auto listener = std::make_shared<Acceptor<unix_socket>>(core, std::move(acceptor), accepted);
  listener->Run();
  return std::shared_ptr<Listener>(listener);
}

// A number asked for is used as it is, without a cap. Otherwise there is one thread per CPU up to
// 8: 4 CPUs give 4, 32 give 8, and an unknown count (0) gives 1.
size_t IoThreads(size_t asked) {
  if (asked > 0) return asked;
  size_t cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 1;
  return cpus > 8 ? 8 : cpus;
}

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(Options options, Handler handler) {
  if (!handler) return Error::New("httpserver: no handler");
  // True when exactly one of the two is set; both empty means plain HTTP.
  if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
    return Error::New("httpserver: TLS needs both a certificate and a key file");
  }
  // The upper bound keeps the value within the 32 bits ResetParser narrows it to, and leaves room
  // for the slack RequestInput adds to it.
  if (options.header_limit == 0 || options.header_limit > (1u << 30)) {
    return Error::New("httpserver: header limit out of range");
  }
  size_t fd_limit = RaiseOpenFileLimit();
  // Defaults are filled in before the options move into the Core; after that they are read through
  // o only.
  if (options.max_connections == 0) options.max_connections = DefaultMaxConnections(fd_limit);
  size_t io_threads = IoThreads(options.io_threads);
  auto core = std::make_shared<Core>(std::move(options), std::move(handler), io_threads);
  const Options& o = core->options();
  if (!o.tls_cert_file.empty()) {
    auto tls = NewTlsContext(o.tls_cert_file, o.tls_key_file);
    if (!tls.ok()) return tls.error();
    core->set_tls(std::move(*tls));
  }
  uint16_t port = 0;
  std::string addr;
  // A Result needs a value or an error from the start; both branches below replace this one.
  Result<std::shared_ptr<Listener>> listener = Error::New("unreachable");
  if (!o.socket_path.empty()) {
    listener = ListenUnix(*core);
    addr = o.socket_path;
  } else {
    listener = ListenTcp(*core, port, addr);
  }
  if (!listener.ok()) return listener.error();
  // Handed over before RunIo, so the core already has its listener when I/O starts.
  core->set_listener(std::move(*listener), o.socket_path);
  core->RunIo();
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<Server>(new Server(std::move(core), std::move(addr), port));
}

Server::Server(std::shared_ptr<Core> core, std::string addr, uint16_t port)
    : core_(std::move(core)), addr_(std::move(addr)), port_(port) {}

// A destructor has no one to report to; callers that care call Stop themselves.
Server::~Server() { (void)Stop(); }

// addr_ is const from construction on, so copying it needs no lock.
std::string Server::Addr() const { return addr_; }

size_t Server::IdleConnections() const { return core_->IdleConnections(); }

Error Server::Stop(std::chrono::milliseconds deadline) { return core_->Stop(deadline); }

}  // namespace quenlow::httpserver
