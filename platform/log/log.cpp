#include "platform/log/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/sync/mutex.h"
#include "platform/text/utf8.h"

namespace quenlow::log {
namespace {

// The destination of every line; the one piece of process-wide state the logger is.
struct State {
  sync::Mutex mu;
  io::Writer* out GUARDED_BY(mu) = nullptr;  // nullptr: standard error
};

State& GlobalState() {
  static State* state = new State();  // never destroyed: threads may log during exit
  return *state;
}

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

constexpr size_t kPrefixLength = 20;  // "2006/01/02 15:04:05 "

}  // namespace

std::string EscapeControls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size();) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if ((c >= 0x20 && c < 0x7f) || c == '\t') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
      ++i;
    } else if (c < 0x80) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else {
      char32_t code = 0;
      const size_t length = text::DecodeUtf8(message, i, &code);
      if (length == 0) {
        // Not UTF-8: a terminal reading another encoding might still act on the byte.
        out += fmt::format("\\x{:02x}", c);
        ++i;
        continue;
      }
      if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(code));
      } else {
        out.append(message.substr(i, length));
      }
      i += length;
    }
  }
  return out;
}

std::string Prefix() {
  time_t now = ::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Print(std::string_view message) {
  // One line feed at the end is the line's own end; everything before it is escaped.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = Prefix();
  line.append(EscapeControls(message));
  line += '\n';
  State& state = GlobalState();
  sync::MutexLock lock(state.mu);
  if (state.out != nullptr) {
    (void)state.out->Write(line);  // a failing log destination has no one to report to
  } else {
    WriteStderr(line);
  }
}

void FatalLine(std::string_view message) {
  Print(message);
  std::_Exit(1);
}

io::Writer* SetOutput(io::Writer* out) {
  State& state = GlobalState();
  sync::MutexLock lock(state.mu);
  io::Writer* previous = state.out;
  state.out = out;
  return previous;
}

// Written only under the logger's lock; read under its own lock.
class Capture::Sink final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    sync::MutexLock lock(mu_);
    lines_.emplace_back(data);
    return {};
  }
  std::vector<std::string> Lines() const {
    sync::MutexLock lock(mu_);
    return lines_;
  }

 private:
  mutable sync::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

Capture::Capture() : sink_(std::make_unique<Sink>()), previous_(SetOutput(sink_.get())) {}

Capture::~Capture() { SetOutput(previous_); }

std::vector<std::string> Capture::Lines() const { return sink_->Lines(); }

std::vector<std::string> Capture::Messages() const {
  std::vector<std::string> out;
  for (const std::string& line : sink_->Lines()) {
    std::string m = line.size() >= kPrefixLength ? line.substr(kPrefixLength) : line;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace quenlow::log
