// Shell-style word splitting for configured command lines.
//
// Split cuts a line into words by these rules:
//  - runs of space, tab, carriage return and line feed outside quotes separate words;
//  - a word is made of ASCII letters and digits, the characters ._-,/@$*()+=><:;&^%~|!?[]{}, and
//    (anywhere but at its start) '#', mixed freely with quoted stretches and escapes, so variable
//    references like $NAME and ${NAME} survive for a later expansion;
//  - "..." continues the word; inside it a backslash takes the next character literally;
//  - '...' continues the word and takes everything up to the next single quote literally;
//  - a backslash outside quotes takes the next character literally;
//  - '#' at the start of a word comments out the rest of the line, through its line feed;
//  - an empty quoted stretch still makes a (possibly empty) word;
//  - any other character outside quotes and comments is an error.
// The error texts are part of the command-line interface and are kept exactly:
//   "Unknown rune: N" (at the start of a word), "Uknown rune: N" (inside a word), with N the
//   character's code point in decimal (65533 for a byte that is not UTF-8),
//   "EOF found after escape character", "EOF found when expecting closing quote.".
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::shlex {

// The words of line, or the first error met.
Result<std::vector<std::string>> Split(std::string_view line);

}  // namespace quenlow::shlex
