// Helpers shared by the archive formats: member-name checks, the list of names whose content is
// already compressed, and the bounded copy of a member's content.
//
// Thread-safety: plain functions without shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::archive {

// Checks a member name (a trailing "/" is allowed and dropped) and returns it without the slash.
Result<std::string> CleanMemberName(std::string_view name);

// True when s is valid UTF-8 and holds at least one non-ASCII character.
bool IsNonAsciiUtf8(std::string_view s);

// True when the name's extension names a format whose data is already compressed (images, audio,
// video, archives, office documents), so that compressing it again only wastes time.
bool IsCompressedName(std::string_view name);

// Reads up to size bytes from src in chunks of at most 32 KiB and hands each to sink.
// Sets *copied to the bytes handed over. Returns the first error of src or sink, or
// ErrShortContent when src ends early; never reads past size.
Error CopyContent(io::Reader& src, uint64_t size,
                  const std::function<Error(std::string_view)>& sink, uint64_t* copied);

}  // namespace quenlow::archive
