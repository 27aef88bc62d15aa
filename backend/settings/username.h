// The clean-up that turns a user name into a safe home-directory name.
//
// Thread-safety: the expressions are compiled once, on first use, and are safe to share; the
// functions may be called from any thread.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace quenlow::settings {

// "[^0-9A-Za-z@_\-.]": every character but an ASCII letter, digit, "@", "_", "-" or ".".
const re2::RE2& InvalidUsernameChars();
// "[\-]+": runs of hyphens.
const re2::RE2& HyphenRuns();

// Spaces (only " ") trimmed at both ends; every ".." removed (left to right, non-overlapping, one
// pass); every character InvalidUsernameChars matches (a multi-byte character counting once, a
// byte that is not valid UTF-8 counting as one character) replaced with "-"; runs of hyphens
// reduced to one.
std::string CleanUsername(std::string_view name);

}  // namespace quenlow::settings
