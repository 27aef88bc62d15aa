// Duration texts in the Go form: "300ms", "-1.5h", "2h45m", "1h30m0.5s", a lone "0".
//
// Grammar: an optional sign, then one or more decimal numbers, each with an optional fraction
// and a unit: "ns", "us" ("µs" and "μs" alike), "ms", "s", "m", "h". The value must fit in a
// signed 64-bit count of nanoseconds.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::duration {

// The duration text names. Bad text fails with `time: invalid duration "<text>"` (also for
// overflow), `time: missing unit in duration "<text>"` or
// `time: unknown unit "<unit>" in duration "<text>"`; bytes outside printable ASCII are shown
// as \xNN escapes.
Result<std::chrono::nanoseconds> Parse(std::string_view text);

// The text Parse reads back to d, with the largest units first and no zero units at the end:
// "1h30m0s", "1.5s", "300ms", "1µs", "0s", "-2m3.000000004s".
std::string Format(std::chrono::nanoseconds d);

}  // namespace quenlow::duration
