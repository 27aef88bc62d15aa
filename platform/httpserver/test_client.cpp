/*
 * Talks to an HTTP server over a real socket and parses what comes back. The parser is a template
 * over a byte source that offers Line, Exactly and Rest; a live connection and a text in memory
 * each supply one, so both go through the same framing rules. On a connection, Fill appends
 * received bytes to in_ and the readers take them from its front, so bytes beyond one reply wait
 * there for the next. The remaining helpers run shell commands, hold a temporary directory and
 * read the process's memory use.
 */
#include "platform/httpserver/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text/trim.h"

namespace quenlow::httpserver::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A recv or send blocked for 20 seconds then fails, which Fill and Send report as false. It is
// applied after connect, so it does not bound the connecting itself.
void SetTimeout(int fd) {
  timeval tv{};
  tv.tv_sec = 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads a reply from a source of bytes: a line reader and an exact-count reader.
template <class Source>
bool ReadReplyFrom(Source& src, WireReply& reply, bool head, std::string& error) {
  reply = WireReply();
  std::string line;
  if (!src.Line(line)) {
    error = "no status line";
    return false;
  }
  reply.status_line = line;
  // The shortest line accepted has the 12 characters of "HTTP/1.1 200": the blank at index 8, the
  // code at 9 to 11. The size is tested first so that line[8] exists.
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0 || line[8] != ' ') {
    error = "bad status line: " + line;
    return false;
  }
  reply.status = std::atoi(line.substr(9, 3).c_str());
  for (;;) {
    if (!src.Line(line)) {
      error = "header cut short";
      return false;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      error = "bad field line: " + line;
      return false;
    }
    // Lookups compare names exactly, so names are stored in lower case and must be asked for that
    // way. The multimap keeps repeated fields as separate entries.
    reply.fields.emplace(Lower(line.substr(0, colon)), std::string(text::TrimBlanks(line.substr(colon + 1))));
  }
  // These replies end at the blank line whatever their length fields say; waiting for a body would
  // block until the time-out. An interim 100 therefore counts as a reply of its own, and the final
  // one takes another call.
  bool no_body = head || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (no_body) return true;
  // Looked at before Content-Length, so the chunked framing decides when a reply carries both.
  std::string te = Lower(reply.Get("transfer-encoding"));
  if (!te.empty()) {
    if (te != "chunked") {
      error = "unexpected transfer coding " + te;
      return false;
    }
    reply.chunked = true;
    for (;;) {
      if (!src.Line(line)) {
        error = "chunk size missing";
        return false;
      }
      // Drops chunk extensions: "1a;x=y" leaves "1a", 26 bytes. Without a semicolon find gives
      // npos and the whole line is kept.
      std::string size_text = line.substr(0, line.find(';'));
      char* end = nullptr;
      unsigned long long n = std::strtoull(size_text.c_str(), &end, 16);
      if (size_text.empty() || *end != '\0') {
        error = "bad chunk size: " + line;
        return false;
      }
      if (n == 0) break;
      std::string data;
      // The data is followed by a CRLF of its own, so the next line must be empty; a chunk longer
      // than its stated size fails here.
      if (!src.Exactly(n, data) || !src.Line(line) || !line.empty()) {
        error = "chunk cut short";
        return false;
      }
      reply.body += data;
    }
    for (;;) {  // trailers
      if (!src.Line(line)) {
        error = "trailer cut short";
        return false;
      }
      if (line.empty()) break;
    }
    return true;
  }
  if (reply.Has("content-length")) {
    size_t n = std::strtoull(reply.Get("content-length").c_str(), nullptr, 10);
    if (!src.Exactly(n, reply.body)) {
      error = "body cut short";
      return false;
    }
    return true;
  }
  reply.ended_by_close = true;
  src.Rest(reply.body);
  return true;
}

// Consumes the text by moving the front of a view, without copying it, so the characters must
// outlive the source.
struct TextSource {
  std::string_view text;
  bool Line(std::string& line) {
    size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    line = std::string(text.substr(0, end));
    text.remove_prefix(end + 2);
    return true;
  }
  bool Exactly(size_t n, std::string& out) {
    if (text.size() < n) return false;
    out = std::string(text.substr(0, n));
    text.remove_prefix(n);
    return true;
  }
  void Rest(std::string& out) {
    out = std::string(text);
    text = {};
  }
};

}  // namespace

// An absent field and one with an empty value both give an empty string; Has tells them apart.
std::string WireReply::Get(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

RawConn RawConn::Tcp(uint16_t port, int receive_buffer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RawConn(-1);
  // Set before connect, because TCP settles its window scaling during the handshake.
  if (receive_buffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return RawConn(-1);
  }
  SetTimeout(fd);
  return RawConn(fd);
}

RawConn RawConn::Unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return RawConn(-1);
  }
  SetTimeout(fd);
  return RawConn(fd);
}

RawConn::RawConn(RawConn&& other) noexcept
    : fd_(other.fd_), in_(std::move(other.in_)), error_(std::move(other.error_)) {
  // The destructor closes any descriptor that is not negative, so without this the socket would be
  // closed twice.
  other.fd_ = -1;
}

RawConn::~RawConn() {
  if (fd_ >= 0) close(fd_);
}

bool RawConn::Send(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConn::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

// End of stream, a time-out and a socket error all give false; the caller cannot tell them apart
// from the result.
bool RawConn::Fill() {
  char buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RawConn::ReadLine(std::string& line) {
  for (;;) {
    // Searches the whole buffer again after each Fill, so a CR and LF that arrive in separate
    // reads are still found together.
    size_t end = in_.find("\r\n");
    if (end != std::string::npos) {
      line = in_.substr(0, end);
      in_.erase(0, end + 2);
      return true;
    }
    if (!Fill()) return false;
  }
}

bool RawConn::ReadExactly(size_t n, std::string& out) {
  while (in_.size() < n) {
    if (!Fill()) return false;
  }
  out = in_.substr(0, n);
  in_.erase(0, n);
  return true;
}

bool RawConn::ReadReply(WireReply& reply, bool head) {
  struct Source {
    RawConn& c;
    bool Line(std::string& line) { return c.ReadLine(line); }
    bool Exactly(size_t n, std::string& out) { return c.ReadExactly(n, out); }
    void Rest(std::string& out) {
      while (c.Fill()) {
      }
      out = std::move(c.in_);
      // A moved-from string has an unspecified value; clearing it makes the buffer surely empty.
      c.in_.clear();
    }
  } src{*this};
  return ReadReplyFrom(src, reply, head, error_);
}

// Buffered bytes mean the server sent more than was read, so the answer is false at once. A
// time-out is false too. A byte that arrives here is consumed without going into in_, so call this
// once no more replies are to be read.
bool RawConn::ReadsEof() {
  if (!in_.empty()) return false;
  char c;
  ssize_t n = recv(fd_, &c, 1, 0);
  if (n == 0) return true;
  return n < 0 && errno == ECONNRESET;
}

int RawConn::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Assumes the reply is not to a HEAD request. Bytes left over after a complete reply are not
// reported.
bool ParseReply(std::string_view text, WireReply& reply, std::string& error) {
  TextSource src{text};
  return ReadReplyFrom(src, reply, false, error);
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
  int status = pclose(p);
  if (out != nullptr) *out = std::move(data);
  // A shell that exits with 3 gives 3; one ended by a signal gives -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. On
  // failure path_ stays empty and the destructor removes nothing.
  char templ[] = "/tmp/httpserver_test.XXXXXX";
  char* dir = mkdtemp(templ);
  if (dir != nullptr) path_ = dir;
}

TempDir::~TempDir() {
  if (!path_.empty()) RunCommand("rm -rf '" + path_ + "'");
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // Both numbers are counts of pages, hence the multiplication: 2000 pages of 4096 bytes are
  // 8192000 bytes. If the file cannot be read the result is 0.
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace quenlow::httpserver::testing
