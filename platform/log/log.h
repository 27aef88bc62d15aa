// The process-wide line logger.
//
// Every message becomes one line on standard error, prefixed with the local date and time to the
// second and a blank ("2006/01/02 15:04:05 "); a line feed is added when the message does not end
// with one. Each line goes out in a single write under a lock, so lines written by different
// threads never interleave. There are no levels.
//
// Messages carry outside input (request paths, user names, file names, error texts quoting
// them), so the logger itself escapes control characters in every message (EscapeControls):
// whatever a caller formats, a message is exactly one line and cannot forge another line or
// send a terminal control sequence.
//
//   log::Printf("%s: %v %s %v", path, status, address, err);
//   log::Println("Saving new user:", name);
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/io.h"
#include "platform/log/printf.h"

namespace quenlow::log {

// message with its control characters written as escapes: line feed and carriage return as
// \n and \r, the other C0 controls, DEL and bytes that are not UTF-8 as \xHH, the C1 controls
// and the line and paragraph separators (U+2028, U+2029) as \uHHHH. Tabs and every other
// character stay as they are. A backslash stays too, so "\n" in a line may also be those two
// characters as someone typed them: what the escaping guarantees is the line structure.
std::string EscapeControls(std::string_view message);

// Writes message as one line: one line feed at its end is the line's end, and the rest goes
// through EscapeControls.
void Print(std::string_view message);

// Formats as Sprintf does (printf.h) and writes one line.
template <typename... A>
void Printf(std::string_view format, const A&... args) {
  Print(Sprintf(format, args...));
}

// The operands as %v, separated by blanks, as one line.
template <typename... A>
void Println(const A&... args) {
  Print(Sprint(args...));
}

// Writes the line, then ends the process at once with exit status 1 (no clean-ups run: other
// threads may still be using what they would destroy).
[[noreturn]] void FatalLine(std::string_view message);

template <typename... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  FatalLine(Sprintf(format, args...));
}

// Sends the lines to out instead of standard error (nullptr: back to standard error) and returns
// the previous destination (nullptr for standard error). When it returns, no line is being
// written to the previous destination any more. out must outlive its use.
io::Writer* SetOutput(io::Writer* out);

// Collects the lines written while it lives, for tests; restores the previous destination when
// destroyed.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The lines so far, each with its time prefix and line feed.
  std::vector<std::string> Lines() const;
  // The lines so far without the time prefix and line feed.
  std::vector<std::string> Messages() const;

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
  io::Writer* previous_;
};

// The prefix of a line written at the current time ("2006/01/02 15:04:05 ").
std::string Prefix();

}  // namespace quenlow::log
