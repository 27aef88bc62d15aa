/*
 * Turns each finished request into one text line and appends it to a descriptor. WithAccessLog
 * gathers the request's facts before the wrapped handler runs, lets CountingWriter observe the
 * reply, then formats the entry and passes it to AccessLog::Write. AccessLog keeps one descriptor
 * number for its whole life, and Reopen swaps the file behind that number, so writers need no lock
 * to find the current file. Text taken from the request is escaped exactly once, either in
 * LoggedTarget or in FormatAccessLine.
 */
#include "server/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/http/auth.h"
#include "platform/web/escape.h"

namespace quenlow::server {
namespace {

constexpr mode_t kLogFileMode = 0640;

// O_APPEND makes each write land at the current end of the file, whoever wrote last. The mode
// counts only when the file is created, and the umask may narrow it further.
int openAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
}

bool isRegularFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// One write per line, so that lines of several writers stay whole; a log that cannot be written
// must not stop the requests.
void writeAll(int fd, std::string_view text) {
  // A signal before any byte was written leads to a retry, and a short write continues with the
  // remainder. A result of 0 ends the loop too, since retrying it could spin forever.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

void appendTwoDigits(std::string& out, unsigned v) {
  out += char('0' + v / 10 % 10);
  out += char('0' + v % 10);
}

// Bytes a log line may carry as they are: printable ASCII but the quote and the backslash,
// which would let a request end the quoted target early.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Read as unsigned, so that a byte such as 0xe9 gives the indexes 14 and 9 and is written as
  // \xe9; a signed char could give a negative index.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

// Decodes the key and lowers its case before comparing, so %61uth and TOKEN are both recognised. A
// key that cannot be decoded is compared as it was sent.
bool isSecretParameter(std::string_view raw_key) {
  Result<std::string> key = web::QueryUnescape(raw_key);
  std::string name = key.ok() ? *key : std::string(raw_key);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name == "auth" || name == "token";
}

// Counts what the reply sends and remembers its status.
class CountingWriter : public web::ResponseWriter {
 public:
  explicit CountingWriter(web::ResponseWriter& inner) : inner_(inner) {}
  web::Header& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override {
    // The first status is the one logged; later calls are passed on but do not change it.
    if (status_ == 0) status_ = status;
    inner_.WriteHeader(status);
  }
  Error Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    Error e = inner_.Write(data);
    // A failed write adds nothing, even if part of its data went out.
    if (e.ok()) bytes_ += data.size();
    return e;
  }
  // An untouched reply is completed as 200 by the server.
  int status() const { return status_ == 0 ? 200 : status_; }
  uint64_t bytes() const { return bytes_; }

 private:
  web::ResponseWriter& inner_;
  int status_ = 0;
  uint64_t bytes_ = 0;
};

// Each failure on the way (no token, no settings, a token that does not verify, an empty name)
// gives "-", so logging never turns a request away.
std::string userOf(const web::Request& r, storage::Storage* store, http::TokenCache& tokens) {
  Result<std::string> token = http::extractor{}.ExtractToken(r);
  if (!token.ok()) return "-";
  Result<std::shared_ptr<const settings::Settings>> s = store->Settings->Shared();
  if (!s.ok()) return "-";
  // The view points into the settings object that s holds, so s must stay alive until Parse
  // returns.
  const std::string_view key(reinterpret_cast<const char*>((*s)->Auth.Key.data()),
                             (*s)->Auth.Key.size());
  Result<std::shared_ptr<const http::authToken>> claims =
      tokens.Parse(*token, key, std::chrono::system_clock::now());
  if (!claims.ok() || (*claims)->User.Username.empty()) return "-";
  return (*claims)->User.Username;
}

}  // namespace

Result<std::unique_ptr<AccessLog>> AccessLog::Open(const std::string& target) {
  if (target == "-") return std::unique_ptr<AccessLog>(new AccessLog("", STDERR_FILENO));
  const int fd = openAppending(target);
  if (fd < 0) return Error::Os(errno, "open", target);
  return std::unique_ptr<AccessLog>(new AccessLog(target, fd));
}

AccessLog::AccessLog(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), whole_writes_(isRegularFile(fd)) {}

AccessLog::~AccessLog() {
  // An empty path marks standard error, which this object did not open and so leaves open.
  if (!path_.empty()) ::close(fd_);
}

Error AccessLog::Reopen() {
  if (path_.empty()) return {};
  const int fd = openAppending(path_);
  if (fd < 0) return Error::Os(errno, "open", path_);
  // Asked before the temporary descriptor is closed below; the answer is stored only once the swap
  // has succeeded.
  const bool regular = isRegularFile(fd);
  int replaced;
  do {
    // dup3 rather than dup2, because dup2 would leave the close-on-exec flag off on the replaced
    // descriptor.
    replaced = ::dup3(fd, fd_, O_CLOEXEC);
  } while (replaced < 0 && errno == EINTR);
  // Saved at once, because the close that follows may overwrite errno.
  const int dup_errno = errno;
  ::close(fd);
  if (replaced < 0) return Error::Os(dup_errno, "dup3", path_);
  whole_writes_.store(regular, std::memory_order_relaxed);
  return {};
}

// Joins the line and its line feed in one buffer, so that a single write(2) carries both and no
// other writer can get in between.
void AccessLog::Write(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  if (whole_writes_.load(std::memory_order_relaxed)) {
    writeAll(fd_, text);
    return;
  }
  sync::MutexLock lock(write_mu_);
  writeAll(fd_, text);
}

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  // Whole seconds toward zero, as time_t has them.
  const sys_seconds secs = time_point_cast<seconds>(t);
  // Rounded down, not toward zero: one second before 1970 belongs to day -1 at 23:59:59, where
  // truncation would give day 0 and a negative time of day.
  const sys_days day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(secs - day);
  std::string out;
  out.reserve(26);
  appendTwoDigits(out, unsigned(date.day()));
  out += '/';
  out += kMonths[unsigned(date.month()) - 1];
  out += '/';
  out += std::to_string(int(date.year()));
  out += ':';
  appendTwoDigits(out, unsigned(clock.hours().count()));
  out += ':';
  appendTwoDigits(out, unsigned(clock.minutes().count()));
  out += ':';
  appendTwoDigits(out, unsigned(clock.seconds().count()));
  out += " +0000";
  return out;
}

std::string LoggedTarget(const web::Request& r) {
  std::string out;
  appendEscaped(out, r.url.raw_path.empty() ? r.url.path : r.url.raw_path);
  if (r.url.raw_query.empty()) return out;
  out += '?';
  std::string_view rest = r.url.raw_query;
  bool first = true;
  while (true) {
    const size_t amp = rest.find('&');
    // Without a further "&", amp is npos and the pair is all that remains. Empty pairs are kept,
    // so "a=1&" is written back with its trailing "&".
    const std::string_view pair = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = pair.find('=');
    if (isSecretParameter(pair.substr(0, eq))) {
      // The key is written as it was sent, not decoded. A bare "auth" without "=" also comes out
      // as "auth=REDACTED".
      appendEscaped(out, pair.substr(0, eq));
      out += "=REDACTED";
    } else {
      appendEscaped(out, pair);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

std::string FormatAccessLine(const AccessEntry& e) {
  std::string out;
  // The client may be text from a forwarding header rather than a parsed address, so it is escaped
  // like the other request data.
  appendEscaped(out, e.client.empty() ? "-" : e.client);
  out += " - ";
  appendEscaped(out, e.user.empty() ? "-" : e.user);
  out += " [";
  out += FormatLogTime(e.time);
  out += "] \"";
  appendEscaped(out, e.method);
  out += ' ';
  // Already escaped by LoggedTarget; a second pass would turn \x0a into \x5cx0a.
  out += e.target;
  out += "\" ";
  out += std::to_string(e.status);
  out += ' ';
  out += std::to_string(e.bytes);
  out += ' ';
  const int64_t us = e.duration.count();
  // 9999 is written as "9999us" and 10000 as "10ms"; milliseconds are cut, not rounded, so 25999
  // gives "25ms".
  out += us < 10000 ? std::to_string(us) + "us" : std::to_string(us / 1000) + "ms";
  return out;
}

httpserver::Handler WithAccessLog(httpserver::Handler inner, AccessLog* log,
                                  const TrustedProxies* proxies, storage::Storage* store) {
  // Shared, so that copies of the returned handler use one token cache. The log, proxies and store
  // are held as plain pointers and must outlive the handler.
  auto tokens = std::make_shared<http::TokenCache>();
  return [inner = std::move(inner), log, proxies, store, tokens](web::ResponseWriter& w,
                                                                 web::Request& r) {
    const auto wall = std::chrono::system_clock::now();
    // The wall clock gives the time printed, the steady clock the duration, which a clock
    // adjustment during the request therefore cannot distort.
    const auto start = std::chrono::steady_clock::now();
    AccessEntry e;
    // Taken before the handler runs: the frame may strip a prefix from its own copy only, but
    // a handler is free to change the request it is given.
    e.method = r.method;
    e.target = LoggedTarget(r);
    e.client = ClientAddress(r, *proxies);
    e.user = userOf(r, store, *tokens);
    CountingWriter counting(w);
    inner(counting, r);
    e.time = wall;
    e.status = counting.status();
    e.bytes = counting.bytes();
    e.duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    log->Write(FormatAccessLine(e));
  };
}

}  // namespace quenlow::server
